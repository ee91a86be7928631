// Feeds arbitrary bytes to the rules for outside input: the API key rule
// (what may go into the Authorization header), the escaping of text written
// to a terminal, and the JSON text kelvra prints. The first byte picks the
// rule and its options; the rest is the input.
//
// - A key the rule accepts is valid UTF-8 (it round-trips) without a byte
//   that could end or split a header line.
// - Printable text holds no control character but a kept line feed, and is
//   no longer than the limit and its marker allow.
// - JSON text holds no DEL, C1 or bidirectional control and reads back as
//   the same value.

#include "common/ApiKeyRule.h"
#include "common/Json.h"
#include "common/OutsideText.h"

#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>

using namespace Kelvra;

namespace {

void checkKey(const QByteArray &bytes)
{
    if (apiKeyProblem(bytes))
        return;
    if (QString::fromUtf8(bytes).toUtf8() != bytes)
        std::abort();
    for (const char byte : bytes) {
        if (uchar(byte) < 0x20 || uchar(byte) == 0x7f)
            std::abort();
    }
}

void checkPrintable(const QByteArray &bytes, uint8_t options)
{
    const QString text = QString::fromUtf8(bytes);
    const qsizetype maxLength = (options & 0x40) ? qsizetype(options & 0x3f) : -1;
    const LineBreaks lineBreaks = (options & 0x80) ? LineBreaks::Kept : LineBreaks::Escaped;
    const QString printed = printableText(text, maxLength, lineBreaks);
    for (const QChar c : printed) {
        const bool escapable = isControlCharacter(c.unicode()) || isBidiControl(c.unicode());
        if (escapable && !(c == QLatin1Char('\n') && lineBreaks == LineBreaks::Kept))
            std::abort();
    }
    // Each kept character becomes at most six ("\u009b"), plus the marker.
    if (maxLength >= 0 && printed.size() > maxLength * 6 + 64)
        std::abort();
    if (maxLength < 0 && printed.size() < text.size())
        std::abort();
}

void checkJson(const QByteArray &bytes, uint8_t options)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (document.isNull())
        return;
    const QJsonValue value = document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    const QByteArray written = Json::text(value, (options & 1) ? QJsonDocument::Indented : QJsonDocument::Compact);
    for (const QChar c : QString::fromUtf8(written)) {
        if (c.unicode() == 0x7f || (c.unicode() >= 0x80 && c.unicode() <= 0x9f) || isBidiControl(c.unicode()))
            std::abort();
    }
    if (QJsonDocument::fromJson(written) != document)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    switch (data[0] % 3) {
    case 0: checkKey(input); break;
    case 1: checkPrintable(input, data[0]); break;
    default: checkJson(input, data[0]); break;
    }
    return 0;
}
