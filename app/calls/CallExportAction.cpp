/*
 * Writes past calls to a file picked in a save dialog. Both exports give the dialog a callback
 * that builds the bytes, adds a missing suffix to the path and ends in writeExport. For a single
 * call the dialog returns only the filter's text, so the format is found again by comparing that
 * text with each format's filter.
 */
#include "CallExportAction.h"

#include "core/Store.h"
#include "rest/CallExport.h"
#include "widgets/Dialogs.h"

#include <QFileInfo>
#include <QSaveFile>

namespace Quillet {

namespace {

// The text is both the dialog's entry and the key that leads back to the format, so no two formats
// may share it.
QString filterOf(Kelvra::CallExportFormat format)
{
    const QString suffix = Kelvra::callExportFormatName(format);
    switch (format) {
    case Kelvra::CallExportFormat::markdown: return QStringLiteral("Markdown (*.%1)").arg(suffix);
    case Kelvra::CallExportFormat::plainText: return QStringLiteral("Plain text (*.%1)").arg(suffix);
    case Kelvra::CallExportFormat::json: return QStringLiteral("JSON record (*.%1)").arg(suffix);
    case Kelvra::CallExportFormat::srt: return QStringLiteral("SRT subtitles (*.%1)").arg(suffix);
    case Kelvra::CallExportFormat::webVtt: return QStringLiteral("WebVTT subtitles (*.%1)").arg(suffix);
    }
    return {};
}

QString agentNameOf(Store &store, const QString &agentId)
{
    // An agent that is not in the list is named by its id, so an export has a name to show even
    // then.
    const int row = store.agents()->rowOf(agentId);
    return row >= 0 ? store.agents()->items().at(row).agentName : agentId;
}

// The path as chosen, with the format's suffix when it has none.
QString withSuffix(const QString &path, const QString &suffix)
{
    // With the suffix md, call-1 becomes call-1.md, while call-1.txt and notes.v2 stay as typed,
    // since whatever follows the last dot counts as a suffix.
    return QFileInfo(path).suffix().isEmpty() ? path + QLatin1Char('.') + suffix : path;
}

} // namespace

void writeExport(QWidget *parent, const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target only in commit. The chain stops
    // at the first failure, a short write included, and the temporary file is then discarded with
    // the old file left as it was.
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return;
    Dialogs::alert(parent, QStringLiteral("Could not export"),
                   QStringLiteral("“%1” could not be written: %2. Choose another folder or free some space, then "
                                  "export again.")
                       .arg(QFileInfo(path).fileName(), file.errorString()));
}

QString suggestedExportName(const QString &callId, const QString &suffix)
{
    QString safe;
    // The id is cut to 80 characters before the filtering, so the result can only be shorter. With
    // the suffix md, ab/c.1 gives call-abc1.md, and an id with no usable character gives
    // call-record.md.
    for (const QChar character : callId.left(80)) {
        if ((character.isLetterOrNumber() && character.unicode() < 128) || character == QLatin1Char('-')
            || character == QLatin1Char('_'))
            safe += character;
    }
    return QStringLiteral("call-%1.%2").arg(safe.isEmpty() ? QStringLiteral("record") : safe, suffix);
}

void exportCallRecord(QWidget *parent, Store &store, const Kelvra::CallDetails &call)
{
    QStringList filters;
    for (const Kelvra::CallExportFormat format : Kelvra::callExportFormats)
        filters.append(filterOf(format));
    // The name is looked up before the dialog opens and captured by value along with the record,
    // so the callback depends on neither the store nor the caller's reference.
    const QString agentName = agentNameOf(store, call.agentId);
    Dialogs::chooseFileToSave(
        parent, QStringLiteral("Export Call"), suggestedExportName(call.callId, QStringLiteral("md")), filters,
        [parent, call, agentName](const QString &path, const QString &filter) {
            // Markdown stands when the returned filter matches no format.
            Kelvra::CallExportFormat chosen = Kelvra::CallExportFormat::markdown;
            for (const Kelvra::CallExportFormat format : Kelvra::callExportFormats) {
                if (filterOf(format) == filter)
                    chosen = format;
            }
            // The bytes are made before the file is opened, so a record that does not fit the
            // format leaves the chosen path untouched.
            const Kelvra::Result<QByteArray> bytes = Kelvra::exportCall(call, chosen, agentName);
            if (!bytes) {
                Dialogs::alert(parent, QStringLiteral("Could not export"),
                               QStringLiteral("The call's record cannot be written in this format: %1")
                                   .arg(bytes.error().description));
                return;
            }
            writeExport(parent, withSuffix(path, Kelvra::callExportFormatName(chosen)), *bytes);
        });
}

void exportCallSummary(QWidget *parent, Store &store, const QList<Kelvra::CallDetails> &calls)
{
    const QString filter = QStringLiteral("CSV (*.csv)");
    // The calls are copied into the callback but the store is held by reference, so it must still
    // exist when a path is chosen. Agent names are looked up at that moment.
    Dialogs::chooseFileToSave(parent, QStringLiteral("Export Calls"), QStringLiteral("calls.csv"), {filter},
                              [parent, &store, calls](const QString &path, const QString &) {
                                  const QByteArray bytes = Kelvra::callsCsv(
                                      calls, [&store](const QString &agentId) { return agentNameOf(store, agentId); });
                                  writeExport(parent, withSuffix(path, QStringLiteral("csv")), bytes);
                              });
}

} // namespace Quillet
