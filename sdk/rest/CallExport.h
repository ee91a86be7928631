#pragma once

#include "common/Result.h"
#include "rest/CallRecords.h"

#include <functional>
#include <optional>

namespace Kelvra {

// A past call written out for people and other programs; the application's
// "Export…" and `kelvra export-call` write the same bytes.
enum class CallExportFormat {
    markdown, // the record's facts and the transcript
    plainText, // the transcript as "Agent: …" / "User: …" lines
    json, // the whole record as the platform sends it
    srt, // subtitles from the word timings
    webVtt, // the same, as WebVTT
};

// "md", "txt", "json", "srt", "vtt": the format's name on the command line
// and the suffix of its file.
QString callExportFormatName(CallExportFormat format);
std::optional<CallExportFormat> callExportFormatFromName(const QString &name);
inline constexpr CallExportFormat callExportFormats[] = {CallExportFormat::markdown, CallExportFormat::plainText,
                                                         CallExportFormat::json, CallExportFormat::srt,
                                                         CallExportFormat::webVtt};

// The call in `format`, UTF-8. `agentName` titles the Markdown form (the
// agent's id when empty). Fails only when the record cannot be written as
// JSON (a number that is not finite).
Result<QByteArray> exportCall(const CallDetails &call, CallExportFormat format, const QString &agentName = {});

// One CSV row per call (RFC 4180, CRLF line ends, a header row): id, agent,
// type and status (in the words the call list shows), start (UTC, ISO
// 8601), duration and latency p50 and p90 in seconds. A cell that a spreadsheet would read as a formula (starting with
// =, +, -, @, a tab or a carriage return) starts with an apostrophe.
QByteArray callsCsv(const QList<CallDetails> &calls, const std::function<QString(const QString &agentId)> &agentName);

// A time in seconds from the start of the call as a subtitle timestamp:
// "00:01:02,345" (SRT) or "00:01:02.345" (WebVTT).
QString subtitleTimestamp(double seconds, QChar decimalSeparator);

} // namespace Kelvra
