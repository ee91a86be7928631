/*
 * Sends one HTTP/1.1 GET over a socket of its own and hands a size-limited answer to a callback.
 * The constructor wires up the socket and the deadline and starts connecting; send() writes the
 * request once the connection is ready, and readAnswer() gathers bytes in m_received until enough
 * has come. Enough body, a disconnect, a socket error and the deadline all lead to finish(), which
 * builds the Answer, and m_finished lets just the first of them report. The head is parsed afresh
 * from m_received each time, so no parser state lives between calls.
 */
#include "call/signalling/ValidateRequest.h"

namespace Kelvra::LiveKit::Signal {

namespace {

struct Head {
    int status = 0;
    // -1 means no length to go by: the body then runs to its chunks' end, the connection's end or
    // the size limit.
    qint64 contentLength = -1;
    bool chunked = false;
    QByteArray location;
};

// Splits at '\n' and lets trimmed() drop the '\r'. "HTTP/1.1 401 Unauthorized" gives status 401; a
// first line of another form leaves 0, which finish() treats as no HTTP answer.
Head parseHead(const QByteArray &head)
{
    Head parsed;
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
    if (statusLine.value(0).startsWith("HTTP/1."))
        parsed.status = statusLine.value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon <= 0)
            continue;
        // Header names are case-insensitive, so they are compared in lower case.
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        if (name == "content-length")
            parsed.contentLength = value.toLongLong();
        else if (name == "transfer-encoding")
            parsed.chunked = value.toLower().contains("chunked");
        else if (name == "location")
            parsed.location = value;
    }
    if (parsed.chunked)
        parsed.contentLength = -1; // the chunks say where the body ends
    return parsed;
}

// The data of the chunks that arrived whole, or in part at the end.
QByteArray unchunked(const QByteArray &body)
{
    QByteArray data;
    qsizetype at = 0;
    while (at < body.size()) {
        const qsizetype lineEnd = body.indexOf("\r\n", at);
        if (lineEnd < 0)
            break;
        bool valid = false;
        // The size is hexadecimal and may be followed by an extension after ';': "1a;x=1" means 26
        // bytes.
        const qsizetype size = body.mid(at, lineEnd - at).split(';').value(0).trimmed().toLongLong(&valid, 16);
        if (!valid || size <= 0)
            break;
        data += body.mid(lineEnd + 2, size);
        // Skips the size line's break, the data and the break after it. In
        // "5\r\nhello\r\n0\r\n\r\n" the first lineEnd is 1, so the next chunk starts at 1 + 2 + 5
        // + 2 = 10, where the size 0 ends the loop.
        at = lineEnd + 2 + size + 2;
    }
    return data;
}

} // namespace

ValidateRequest::ValidateRequest(const QUrl &url, const QByteArray &token, std::chrono::milliseconds timeout,
                                 std::function<void(const Answer &)> done, QObject *parent)
    : QObject(parent)
    , m_url(url)
    , m_token(token)
    , m_done(std::move(done))
{
    const bool secure = url.scheme() == u"https";
    // With https the request waits for the finished TLS handshake, because it carries the token.
    connect(&m_socket, secure ? &QSslSocket::encrypted : &QSslSocket::connected, this, &ValidateRequest::send);
    connect(&m_socket, &QSslSocket::readyRead, this, &ValidateRequest::readAnswer);
    connect(&m_socket, &QSslSocket::disconnected, this, [this] { finish(); });
    connect(&m_socket, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // The end of an answer that runs to the connection's end.
        finish(error == QAbstractSocket::RemoteHostClosedError ? QString() : m_socket.errorString());
    });
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this,
            [this] { finish(QStringLiteral("The media server did not answer in time")); });
    // Started once and not restarted by arriving data, so it limits connecting, sending and
    // reading together.
    m_deadline.start(timeout);
    const quint16 port = quint16(url.port(secure ? 443 : 80));
    if (secure)
        m_socket.connectToHostEncrypted(url.host(), port);
    else
        m_socket.connectToHost(url.host(), port);
}

void ValidateRequest::send()
{
    QByteArray target = m_url.path(QUrl::FullyEncoded).toLatin1();
    if (m_url.hasQuery())
        target += '?' + m_url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = QUrl::toAce(m_url.host());
    // An IPv6 address needs its brackets back, else its colons would run into the port's: "::1"
    // with port 8080 becomes "[::1]:8080".
    if (m_url.host().contains(u':'))
        host = '[' + m_url.host().toLatin1() + ']';
    if (m_url.port() != -1)
        host += ':' + QByteArray::number(m_url.port());
    // "Connection: close" makes the server's disconnect mark the end of a body that has neither
    // length nor chunks.
    m_socket.write("GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nAuthorization: Bearer " + m_token
                   + "\r\nAccept: text/plain\r\nConnection: close\r\n\r\n");
}

void ValidateRequest::readAnswer()
{
    m_received += m_socket.read(maxHeadBytes + maxBodyBytes - m_received.size());
    const qsizetype headEnd = m_received.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        if (m_received.size() >= maxHeadBytes)
            finish(QStringLiteral("The media server's answer has no end to its head"));
        return;
    }
    const Head head = parseHead(m_received.left(headEnd));
    const qsizetype bodyBytes = m_received.size() - headEnd - 4;
    // The last test covers a long head: 17000 bytes of it leave room for just 1384 of body, so the
    // body limit alone would never be met. Chunked bodies are counted with their framing.
    if (bodyBytes >= maxBodyBytes || (head.contentLength >= 0 && bodyBytes >= head.contentLength)
        || m_received.size() >= maxHeadBytes + maxBodyBytes)
        finish();
}

void ValidateRequest::finish(const QString &transportError)
{
    if (m_finished)
        return;
    // Set before abort(), which can emit disconnected and so enter finish() again.
    m_finished = true;
    m_deadline.stop();
    // What arrived before the end, then nothing more is taken.
    m_received += m_socket.read(maxHeadBytes + maxBodyBytes - m_received.size());
    m_socket.abort();
    Answer answer;
    const qsizetype headEnd = m_received.indexOf("\r\n\r\n");
    if (headEnd >= 0) {
        const Head head = parseHead(m_received.left(headEnd));
        answer.status = head.status;
        answer.location = head.location;
        QByteArray body = m_received.mid(headEnd + 4);
        if (head.chunked)
            body = unchunked(body);
        else if (head.contentLength >= 0)
            body.truncate(head.contentLength);
        answer.body = body.left(maxBodyBytes);
    }
    // A status that arrived outweighs the way the exchange ended: a timeout in mid-body still
    // yields the answer so far.
    if (answer.status == 0)
        answer.transportError =
            transportError.isEmpty() ? QStringLiteral("The media server gave no HTTP answer") : transportError;
    // Deletion waits for the event loop, so the object is still alive while the callback runs.
    deleteLater();
    m_done(answer);
}

} // namespace Kelvra::LiveKit::Signal
