#pragma once

// The one request that explains a refused signalling upgrade: LiveKit's
// validate endpoint answers the upgrade's request with the reason as text.
// It carries the room's token, so it follows no redirect, and it reads no
// more of the answer than the reason quoted: Qt's HTTP client reads a 401's
// body whole before it shows any of it (it keeps it for authentication), and
// a 401 is LiveKit's usual refusal. So this is HTTP/1.1 over a socket of its
// own: the request, the head, and the start of the body.

#include <QByteArray>
#include <QObject>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>

namespace Kelvra::LiveKit::Signal {

class ValidateRequest : public QObject {
public:
    struct Answer {
        int status = 0; // 0: no HTTP answer came
        QByteArray location; // of a redirect
        QByteArray body; // its start, at most maxBodyBytes
        QString transportError; // why no answer came
    };
    // The most of a head, and of a body, that is read.
    static constexpr qsizetype maxHeadBytes = qsizetype(16) * 1024;
    static constexpr qsizetype maxBodyBytes = 2000;

    // GETs `url` (http or https) with `token` as a bearer header and answers
    // `done` once, at the latest after `timeout`; then deletes itself.
    ValidateRequest(const QUrl &url, const QByteArray &token, std::chrono::milliseconds timeout,
                    std::function<void(const Answer &)> done, QObject *parent);

private:
    void send();
    void readAnswer();
    void finish(const QString &transportError = {});

    QUrl m_url;
    QByteArray m_token;
    std::function<void(const Answer &)> m_done;
    QSslSocket m_socket;
    QTimer m_deadline;
    QByteArray m_received;
    bool m_finished = false;
};

} // namespace Kelvra::LiveKit::Signal
