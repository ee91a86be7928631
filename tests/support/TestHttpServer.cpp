/*
 * Parses requests arriving on loopback sockets, records them and plays back scripted replies, some
 * of them deliberately broken. Bytes gather in a buffer per connection until the head and the
 * announced body are there. The request is then stored and answered, and only after that is the
 * signal sent. The answer is picked by path first, then from the queue, then from the default.
 * Slow and oversized answers continue from timer and socket signals, so everything depends on a
 * running event loop.
 */
#include "TestHttpServer.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

TestHttpServer::TestHttpServer(QObject *parent)
    : QObject(parent)
{
    m_defaultReply.body = "{}";
    // Port 0 lets the system pick a free port, so servers in parallel tests don't collide;
    // baseUrl() reads back the port that was given.
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        qFatal("TestHttpServer: cannot listen on 127.0.0.1");
    connect(&m_server, &QTcpServer::newConnection, this, &TestHttpServer::accept);
}

QString TestHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort());
}

void TestHttpServer::accept()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // The lambda holds the buffer by shared pointer, so partial data survives from one
        // readyRead to the next and goes away with the connection.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
            Request request;
            const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
            request.method = requestLine.value(0);
            request.target = requestLine.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            // Without a Content-Length header the value is empty and converts to 0, so the request
            // counts as complete once its head has arrived.
            const qsizetype length = request.header("content-length").toLongLong();
            // The 4 is the blank-line separator: with headerEnd at 100 and a length of 20, the
            // request is whole at 124 bytes.
            if (buffer->size() < headerEnd + 4 + length)
                return;
            request.body = buffer->mid(headerEnd + 4, length);
            buffer->clear();
            m_requests.append(request);
            answer(socket, request);
            Q_EMIT requestReceived();
        });
    }
}

void TestHttpServer::answer(QTcpSocket *socket, const Request &request)
{
    const QByteArray path = request.target.split('?').first();
    const auto forPath = m_pathReplies.constFind(path);
    // A path reply stays in place for further requests, while a queued one is used up. The reply
    // is a copy, because takeFirst() removes its original.
    const Reply reply = forPath != m_pathReplies.cend() ? *forPath
        : m_replies.isEmpty()                           ? m_defaultReply
                                                        : m_replies.takeFirst();
    if (reply.behaviour == Reply::Behaviour::Hang)
        return;
    if (reply.behaviour == Reply::Behaviour::Close) {
        socket->disconnectFromHost();
        return;
    }
    if (reply.behaviour == Reply::Behaviour::NotHttp) {
        socket->write("SSH-2.0-OpenSSH_9.2\r\n");
        socket->disconnectFromHost();
        return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\n";
    head += "Content-Type: " + reply.contentType + "\r\n";
    // A flood without an announced length leaves the header out, so the client can find the end of
    // the body only by the close.
    if (reply.contentLength || reply.behaviour != Reply::Behaviour::Flood)
        head += "Content-Length: " + QByteArray::number(reply.contentLength.value_or(reply.body.size())) + "\r\n";
    for (const QByteArray &header : reply.extraHeaders)
        head += header + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (reply.behaviour == Reply::Behaviour::Drip) {
        socket->write(head);
        drip(socket, reply.body, reply.dripInterval);
        return;
    }
    if (reply.behaviour == Reply::Behaviour::Flood) {
        socket->write(head + reply.body);
        flood(socket, reply.floodBytes);
        return;
    }
    if (reply.behaviour == Reply::Behaviour::DropMidResponse) {
        // An orderly close once the half has left: a reset could overtake
        // the data, and a client that saw no byte of the answer is entitled
        // to send its request again, which would meet the next reply.
        socket->write(head + reply.body.left(reply.body.size() / 2));
        socket->disconnectFromHost();
        return;
    }
    socket->write(head + reply.body);
    socket->disconnectFromHost();
}

void TestHttpServer::drip(QTcpSocket *socket, const QByteArray &body, int interval)
{
    // As a child of the socket, the timer dies with it and can't write to a closed connection. A
    // 3-byte body at 20 ms sends bytes at 20, 40 and 60 ms and closes at 80.
    auto *timer = new QTimer(socket);
    auto sent = std::make_shared<qsizetype>(0);
    connect(timer, &QTimer::timeout, socket, [socket, timer, body, sent] {
        if (*sent == body.size()) {
            timer->stop();
            socket->disconnectFromHost();
            return;
        }
        socket->write(body.mid((*sent)++, 1));
    });
    timer->start(interval);
}

// Writes the next chunk whenever the last one has left, so the server holds
// one chunk at a time; a client that stops reading early closes sooner.
void TestHttpServer::flood(QTcpSocket *socket, qint64 bytes)
{
    static const QByteArray chunk(qsizetype(64) * 1024, ' ');
    // Counts the chunks that have not wholly left yet, at least one: 16 MiB in 64 KiB chunks gives
    // 256.
    auto left = std::make_shared<qint64>(qMax<qint64>(1, bytes / chunk.size()));
    connect(socket, &QTcpSocket::bytesWritten, socket, [socket, left] {
        // The signal also comes for the head and for parts of a chunk; only an emptied write
        // buffer means that the chunk has left.
        if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesToWrite() > 0)
            return;
        if (--*left > 0)
            socket->write(chunk);
        else
            socket->disconnectFromHost();
    });
    // The count reaches 0 only once the last chunk has left, so anything above that means the
    // connection ended early.
    connect(socket, &QTcpSocket::disconnected, this, [this, left] {
        if (*left > 0)
            ++m_floodsCutShort;
    });
    socket->write(chunk);
}
