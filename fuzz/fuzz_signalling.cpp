// Feeds arbitrary bytes to the signalling decoders, as a hostile or broken
// LiveKit server could send them. The first byte picks a WebSocket frame
// (SignalResponse, trickled candidates' JSON included) or a data channel
// packet (DataPacket); the rest is the message. Nothing may crash, and a
// frame that decodes names a case.

#include "call/signalling/SignalCodec.h"

#include <cstdint>
#include <cstdlib>

using namespace Kelvra::LiveKit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray message(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    if (data[0] % 2 == 0) {
        const std::optional<Signal::Response> response = Signal::decodeResponse(message);
        if (response && response->valueless_by_exception())
            std::abort();
    } else {
        const std::optional<Signal::UserData> user = Signal::decodeUserData(message);
        if (user && user->participantIdentity && user->participantIdentity->isEmpty())
            std::abort(); // an empty identity is reported as none
    }
    return 0;
}
