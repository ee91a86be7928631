/*
 * Runs a media server as a child process and gives a test what it needs to reach it. Construction
 * picks the binary and the credentials; start() then chooses ports, writes the configuration and
 * waits for the server. The address, the tokens and the administrative calls build on those same
 * ports and credentials, so the address and the calls are of use only after start() has succeeded.
 * The process ends with kill() or with the object.
 */
#pragma once

// A real livekit-server for tests: started from the binary that
// scripts/build-livekit-server leaves in the cache, on free loopback ports,
// with a freshly generated key, stopped (or killed) by the test.

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>
#include <QVersionNumber>

#include <memory>

namespace CallTest {

// Picks the newest executable among the cached versions, or returns an empty string if there is
// none. For a directory "livekit-server-v1.10.0" the text from the third dash-separated part on is
// "v1.10.0", which without the "v" is compared as numbers and so ranks above 1.9.0.
inline QString livekitServerBinary()
{
    auto cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty())
        cache = QDir::homePath() + QStringLiteral("/.cache");
    QDir dir(cache + QStringLiteral("/quillet"));
    QString best;
    QVersionNumber bestVersion;
    const auto entries = dir.entryList({QStringLiteral("livekit-server-*")}, QDir::Dirs);
    for (const auto &entry : entries) {
        const auto binary = dir.filePath(entry + QStringLiteral("/livekit-server"));
        const auto version = QVersionNumber::fromString(entry.section(u'-', 2).remove(u'v'));
        if (QFileInfo(binary).isExecutable() && (best.isEmpty() || version > bestVersion)) {
            best = binary;
            bestVersion = version;
        }
    }
    return best;
}

// JSON web tokens use the URL alphabet of Base64 without trailing "=" padding.
inline QByteArray base64Url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

inline QString randomText(int length)
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString text;
    for (int i = 0; i < length; ++i)
        text.append(QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet) - 1)]));
    return text;
}

// Binding to port 0 makes the system choose a free port. The socket closes on return, which is
// what allows the server to bind the port itself. UDP and TCP ports are separate, so the kind has
// to be asked for.
inline quint16 freePort(bool udp)
{
    if (udp) {
        QUdpSocket socket;
        socket.bind(QHostAddress::LocalHost, 0);
        return socket.localPort();
    }
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

class LiveKitServer {
public:
    QString binary = livekitServerBinary();
    QString apiKey = QStringLiteral("APIquillet") + randomText(6);
    QString apiSecret = randomText(48);
    quint16 httpPort = 0;
    quint16 udpPort = 0;
    // Declared before the process and therefore destroyed after it, so the configuration and the
    // log are removed only once the process is gone.
    QTemporaryDir dir;
    std::unique_ptr<QProcess> process;

    bool available() const { return !binary.isEmpty(); }

    QString url() const { return QStringLiteral("ws://127.0.0.1:%1").arg(httpPort); }

    // Starts the server and waits until it accepts connections.
    bool start()
    {
        // Ports are chosen anew at each start, so url() has to be read again after a restart. The
        // key and secret stay the same for the life of the object.
        httpPort = freePort(false);
        udpPort = freePort(true);
        const QJsonObject config{
            {"port", httpPort},
            {"bind_addresses", QJsonArray{"127.0.0.1"}},
            {"keys", QJsonObject{{apiKey, apiSecret}}},
            {"rtc",
             QJsonObject{{"udp_port", udpPort},
                         {"tcp_port", 0},
                         {"node_ip", "127.0.0.1"},
                         {"use_external_ip", false},
                         {"enable_loopback_candidate", true},
                         {"ips", QJsonObject{{"includes", QJsonArray{"127.0.0.1/32"}}}},
                         {"stun_servers", QJsonArray{"127.0.0.1:3478"}},
                         {"use_mdns", false}}},
            {"turn", QJsonObject{{"enabled", false}}},
            {"room", QJsonObject{{"auto_create", true}, {"empty_timeout", 30}, {"departure_timeout", 5}}},
            {"logging", QJsonObject{{"level", "info"}}},
        };
        const auto configPath = dir.filePath("livekit.yaml");
        QFile file(configPath);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        // The configuration is written as JSON under a YAML name, which works because YAML parsers
        // accept JSON.
        file.write(QJsonDocument(config).toJson());
        file.close();

        process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::MergedChannels);
        // Output goes to a file, not a pipe, so nobody has to drain it while the server runs and
        // log() can still read it after a crash. Merging the channels puts error output there too.
        process->setStandardOutputFile(dir.filePath("server.log"));
        process->start(binary, {"--config", configPath});
        if (!process->waitForStarted(5000))
            return false;
        // A started process is not yet listening, so the port is probed up to 150 times, with up
        // to 100 ms for connecting and 100 ms between tries. That is 15 s if connections are
        // refused at once and about 30 s at most. On failure the process is left to kill() or the
        // destructor.
        for (int i = 0; i < 150; ++i) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, httpPort);
            if (probe.waitForConnected(100))
                return true;
            QTest::qWait(100);
        }
        return false;
    }

    QString log() const
    {
        QFile file(dir.filePath("server.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Ends the server abruptly, as a crash or a pulled cable would.
    void kill()
    {
        // The check allows calls before start() and repeated ones, including the one from the
        // destructor. Waiting for the end means that the server's connections are gone when this
        // returns, unless it takes longer than 5 s.
        if (process && process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }

    ~LiveKitServer() { kill(); }

    // An HS256 access token with `video` grants (roomJoin and `room` added).
    QString token(const QString &identity, const QString &room, QJsonObject video = {},
                  const QString &secret = {}) const
    {
        video.insert("room", room);
        // A caller's own roomJoin is kept, so roomService() can ask for a token that does not
        // allow joining. The room, in contrast, is overwritten by the argument.
        if (!video.contains("roomJoin"))
            video.insert("roomJoin", true);
        // The token is valid from 10 s in the past, which tolerates small clock differences, and
        // for one hour from now.
        const auto now = QDateTime::currentSecsSinceEpoch();
        const QJsonObject claims{{"iss", apiKey},   {"sub", identity},   {"name", identity},
                                 {"nbf", now - 10}, {"exp", now + 3600}, {"video", video}};
        const auto header = base64Url("{\"alg\":\"HS256\",\"typ\":\"JWT\"}");
        const auto payload = base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
        const auto signingInput = header + '.' + payload;
        // The signature covers the encoded header and payload exactly as they are sent. Passing
        // another secret keeps the issuer but gives a signature that does not match the server's
        // key, as a test of refused tokens needs.
        const auto signature = QMessageAuthenticationCode::hash(
            signingInput, (secret.isEmpty() ? apiSecret : secret).toUtf8(), QCryptographicHash::Sha256);
        return QString::fromLatin1(signingInput + '.' + base64Url(signature));
    }

    // Calls a RoomService method (Twirp, JSON) as an administrator of `room`.
    int roomService(const QString &method, const QJsonObject &body, const QString &room)
    {
        QNetworkAccessManager network;
        QNetworkRequest request(
            QUrl(QStringLiteral("http://127.0.0.1:%1/twirp/livekit.RoomService/%2").arg(httpPort).arg(method)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        request.setRawHeader(
            "Authorization",
            "Bearer "
                + token("admin", room,
                        {{"roomAdmin", true}, {"roomCreate", true}, {"roomJoin", false}, {"roomList", true}})
                      .toUtf8());
        auto *reply = network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
        // The spy can be created after the post because the reply finishes through the event loop,
        // which runs only inside wait(). That blocks for up to 10 s.
        QSignalSpy finished(reply, &QNetworkReply::finished);
        finished.wait(10000);
        // Without an HTTP answer the attribute is invalid and converts to 0, so 0 means that the
        // server was not reached or did not answer in time.
        const auto status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply->deleteLater();
        return status;
    }
};

} // namespace CallTest
