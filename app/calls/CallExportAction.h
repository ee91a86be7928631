#pragma once

#include "rest/CallRecords.h"

class QWidget;

namespace Quillet {

class Store;

// "Export…" of past calls. One call is written in the format chosen in the
// save dialog (Markdown, plain text, the JSON record, SRT or WebVTT
// subtitles); several are written as one CSV summary. The file is replaced
// whole or not at all; a failure says what happened in an alert.
void exportCallRecord(QWidget *parent, Store &store, const Kelvra::CallDetails &call);
void exportCallSummary(QWidget *parent, Store &store, const QList<Kelvra::CallDetails> &calls);

// Writes `bytes` to `path` whole or not at all (QSaveFile); a failure is an
// alert naming the file and what to do.
void writeExport(QWidget *parent, const QString &path, const QByteArray &bytes);

// The file name the save dialog proposes for a call's export: "call-" and
// the call id, kept to letters, digits, "-" and "_" (the id comes from the
// platform), then the format's suffix.
QString suggestedExportName(const QString &callId, const QString &suffix);

} // namespace Quillet
