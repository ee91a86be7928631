// Feeds arbitrary bytes to the call-event dispatch, as any participant of a
// call can send a data message. The first byte picks the sender (mostly the
// agent, whose messages are read); the rest is the payload. Nothing may
// crash, and whatever the dispatch acts on must be a JSON object to Qt's
// parser too (the call events are never read more leniently).

#include "call/CallEvents.h"

#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>

using namespace Kelvra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray payload(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    std::optional<QString> sender;
    switch (data[0] % 4) {
    case 0: break;
    case 1: sender = QStringLiteral("caller"); break;
    default: sender = QStringLiteral("server"); break;
    }
    bool actedOn = false;
    dispatchCallEvent(sender, payload,
                      CallEventSink{[&](const Transcript &) { actedOn = true; }, [&](bool) { actedOn = true; }});
    if (actedOn && (sender != QStringLiteral("server") || !QJsonDocument::fromJson(payload).isObject()))
        std::abort();
    return 0;
}
