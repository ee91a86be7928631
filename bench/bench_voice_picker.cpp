// The cost of opening the voice picker on a catalogue of --voices voices of
// one provider (building it, showing it, the first paint), then of one step
// of scrolling through its grid. Meant to run under callgrind
// (scripts/bench-voice-picker), which counts instructions only while the
// picker opens and while it scrolls; outside callgrind it just runs them.

#include "calls/VoicePicker.h"
#include "calls/VoicePreviewPlayer.h"
#include "core/ImageLoader.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QNetworkAccessManager>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextStream>

#include <valgrind/callgrind.h>

namespace {

QList<Kelvra::Voice> catalogue(int count)
{
    const QStringList genders{QStringLiteral("female"), QStringLiteral("male"), QString()};
    QList<Kelvra::Voice> voices;
    for (int i = 0; i < count; ++i) {
        Kelvra::Voice voice;
        voice.provider = QStringLiteral("openai");
        voice.voiceName = QStringLiteral("Voice %1").arg(i, 4, 10, QLatin1Char('0'));
        voice.voiceId = QStringLiteral("openai-voice-%1").arg(i);
        voice.gender = genders[i % genders.size()];
        voices.append(voice);
    }
    return voices;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Cost of opening and scrolling the voice picker"));
    parser.addHelpOption();
    const QCommandLineOption voicesOption(QStringLiteral("voices"), QStringLiteral("Voices in the catalogue."),
                                          QStringLiteral("count"), QStringLiteral("1000"));
    const QCommandLineOption phaseOption(QStringLiteral("phase"), QStringLiteral("What is counted: open or scroll."),
                                         QStringLiteral("phase"), QStringLiteral("open"));
    parser.addOptions({voicesOption, phaseOption});
    parser.process(app);
    const QList<Kelvra::Voice> voices = catalogue(std::max(1, parser.value(voicesOption).toInt()));
    const bool countOpening = parser.value(phaseOption) == QLatin1String("open");

    QNetworkAccessManager network;
    QTemporaryDir cache;
    Quillet::ImageLoader images(network, cache.path());

    // Warm the font and style caches with a picker of its own.
    {
        Quillet::VoicePicker warm(catalogue(5), QString(), images, Quillet::VoicePreviewPlayer::shared(), QString());
        warm.resize(800, 600);
        warm.show();
        QCoreApplication::processEvents();
    }

    if (countOpening)
        CALLGRIND_TOGGLE_COLLECT;
    Quillet::VoicePicker picker(voices, QString(), images, Quillet::VoicePreviewPlayer::shared(),
                                voices.first().voiceId);
    picker.resize(800, 600);
    picker.show();
    QCoreApplication::processEvents();
    if (countOpening)
        CALLGRIND_TOGGLE_COLLECT;

    // Scrolling: the first hundred steps of a wheel's height each.
    QScrollBar *scroll = picker.grid()->verticalScrollBar();
    const int steps = 100;
    if (!countOpening)
        CALLGRIND_TOGGLE_COLLECT;
    for (int i = 1; i <= steps && scroll->value() < scroll->maximum(); ++i) {
        scroll->setValue(i * 60);
        QCoreApplication::processEvents();
    }
    if (!countOpening)
        CALLGRIND_TOGGLE_COLLECT;

    QTextStream(stdout) << "voices " << voices.size() << " tiles " << picker.grid()->builtTileCount() << Qt::endl;
    return 0;
}
