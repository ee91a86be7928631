#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

#include <optional>

// A small HTTP/1.1 server on 127.0.0.1 for wire-level tests: it records every
// request it receives and answers each with the next scripted reply (or the
// default one). One request per connection.
class TestHttpServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray target; // path and query exactly as sent
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;

        bool hasHeader(const QByteArray &name) const { return headers.contains(name.toLower()); }
        QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    };

    struct Reply {
        enum class Behaviour {
            Respond, // a whole response
            DropMidResponse, // the status line and half the body, then the connection closes
            Hang, // read the request, never answer
            Close, // read the request, close the connection without a word
            NotHttp, // answer bytes that are not HTTP, then close
            Drip, // the head, then the body one byte every `dripInterval`
            Flood, // the head and body, then `floodBytes` of spaces (no Content-Length unless given), then close
        };
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        Behaviour behaviour = Behaviour::Respond;
        QList<QByteArray> extraHeaders; // whole "Name: value" lines
        std::optional<qint64> contentLength; // announced instead of the body's size
        int dripInterval = 20; // milliseconds, for Drip
        qint64 floodBytes = qint64(16) * 1024 * 1024; // for Flood, in whole chunks of 64 KiB
    };

    // A reply that sends the client elsewhere with `status` and a Location.
    static Reply redirect(int status, const QString &location)
    {
        return Reply{.status = status, .body = {}, .extraHeaders = {"Location: " + location.toUtf8()}};
    }

    explicit TestHttpServer(QObject *parent = nullptr);

    // "http://127.0.0.1:<port>/", ready to be a REST base URL.
    QString baseUrl() const;
    void enqueue(Reply reply) { m_replies.append(std::move(reply)); }
    void setDefaultReply(Reply reply) { m_defaultReply = std::move(reply); }
    // Answers every request for `path` (the target without its query) with
    // `reply`, whatever order concurrent requests arrive in; scripted
    // replies are for the other paths.
    void setReplyFor(const QByteArray &path, const Reply &reply) { m_pathReplies.insert(path, reply); }
    const QList<Request> &requests() const { return m_requests; }
    Request lastRequest() const { return m_requests.value(m_requests.size() - 1); }
    // Floods whose connection the client closed before their last byte had
    // left: a client that reads a bounded part of an answer and gives up the
    // rest. (Kernel buffers on loopback hold some tens of MiB, so a flood of
    // more than that is never taken whole by a client that stops reading.)
    int floodsCutShort() const { return m_floodsCutShort; }
    void clear()
    {
        m_requests.clear();
        m_replies.clear();
        m_pathReplies.clear();
    }

Q_SIGNALS:
    void requestReceived();

private:
    void accept();
    void answer(QTcpSocket *socket, const Request &request);
    void drip(QTcpSocket *socket, const QByteArray &body, int interval);
    void flood(QTcpSocket *socket, qint64 bytes);

    QTcpServer m_server;
    QList<Request> m_requests;
    QList<Reply> m_replies;
    QMap<QByteArray, Reply> m_pathReplies;
    Reply m_defaultReply;
    int m_floodsCutShort = 0;
};
