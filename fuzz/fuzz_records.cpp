// Feeds arbitrary bytes to the record decoders. The first byte picks the
// record; the rest is the body. A body that decodes must also be JSON to Qt's
// parser (the decoder is never more lenient), must encode, and the encoding
// must decode to an equal record.

#include "rest/AgentRecords.h"
#include "rest/CallRecords.h"
#include "rest/ErrorResponse.h"
#include "rest/LlmRecords.h"
#include "rest/VoiceRecords.h"

#include <cstdint>
#include <cstdlib>

using namespace Kelvra;

namespace {

template <typename T>
void roundTrip(const QByteArray &body)
{
    const Result<T> decoded = Json::decode<T>(body);
    if (!decoded) {
        if (decoded.error().kind != Error::Kind::Decoding || decoded.error().description.isEmpty())
            std::abort();
        return;
    }
    if (!Json::parse(body))
        std::abort();
    const Result<QByteArray> encoded = Json::encode(*decoded);
    if (!encoded) {
        // Decoding refuses numbers out of range, so nothing decoded is
        // infinite and everything decoded must encode.
        std::abort();
    }
    const Result<T> again = Json::decode<T>(*encoded);
    if (!again || !(*again == *decoded))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray body(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    switch (data[0] % 12) {
    case 0: roundTrip<QList<Agent>>(body); break;
    case 1: roundTrip<AgentDetail>(body); break;
    case 2: roundTrip<QList<Llm>>(body); break;
    case 3: roundTrip<CreateLlmResponse>(body); break;
    case 4: roundTrip<QList<CallDetails>>(body); break;
    case 5: roundTrip<WebCallDetails>(body); break;
    case 6: roundTrip<PhoneCallDetails>(body); break;
    case 7: roundTrip<RegisterCallResponse>(body); break;
    case 8: roundTrip<QList<Voice>>(body); break;
    case 9: roundTrip<QList<PhoneNumber>>(body); break;
    case 10: roundTrip<ErrorResponse>(body); break;
    case 11: roundTrip<UpdateLlmRequest>(body); break;
    }
    return 0;
}
