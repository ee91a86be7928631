#include "QuilletApp.h"

#include "MainWindow.h"
#include "SettingsWindow.h"
#include "calls/AudioSettings.h"
#include "calls/CallViewModel.h"
#include "calls/VoicePreviewPlayer.h"
#include "common/Logging.h"
#include "core/APIKeyManager.h"
#include "core/DesktopColorScheme.h"
#include "core/ImageLoader.h"
#include "core/KeyPresence.h"
#include "core/SessionMemory.h"
#include "core/Store.h"
#include "core/Updater.h"
#include "widgets/Appearance.h"
#include "widgets/ControlStyle.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace Quillet {

namespace {

// Long enough for every list of a slow service; a screenshot is saved then
// even if a list never arrived, so a script never waits for ever.
constexpr int screenshotLimitMs = 60000;
// Avatars arrive after their lists.
constexpr int avatarSettleMs = 1500;
// QUILLET_BENCH: the event loop is expected to turn this often.
constexpr qint64 heartbeatMs = 5;

QPalette darkPalette()
{
    QPalette palette;
    const QColor window(0x1e, 0x1e, 0x1e);
    const QColor base(0x26, 0x26, 0x26);
    const QColor text(0xec, 0xec, 0xec);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(0x8e, 0x8e, 0x93));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3c));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Highlight, accentBehindText());
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0x40, 0x9c, 0xff));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x6e, 0x6e, 0x73));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x6e, 0x6e, 0x73));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x6e, 0x6e, 0x73));
    return palette;
}

} // namespace

void describeApplication()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Kelvra"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("kelvra.com"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillet"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILLET_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.kelvra.Quillet"));
}

QPalette appearancePalette(const QString &appearance)
{
    if (appearance == QLatin1String("dark"))
        return darkPalette();
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette palette = fusion->standardPalette();
    // Secondary labels (the LLM editor's) are drawn in the placeholder
    // colour: dark enough for small text on the window and in fields.
    palette.setColor(QPalette::PlaceholderText, QColor(0x5f, 0x5f, 0x64));
    // Fusion's selection blue leaves white text at 3.5:1.
    palette.setColor(QPalette::Highlight, accentBehindText());
    palette.setColor(QPalette::HighlightedText, Qt::white);
    return palette;
}

void applyAppearance(const QString &appearance)
{
    QApplication::setStyle(new ControlStyle(QStringLiteral("Fusion")));
    QApplication::setPalette(appearancePalette(appearance));
}

QuilletApp::QuilletApp(LaunchOptions options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    m_sinceCreated.start();
}

QuilletApp::~QuilletApp()
{
    // The preview player outlives the application object.
    VoicePreviewPlayer::shared().setAudioSettings(nullptr);
}

void QuilletApp::start()
{
    // Readable control boundaries in whatever style runs, unless
    // --appearance already chose one of ours.
    if (!qobject_cast<ControlStyle *>(QApplication::style()))
        QApplication::setStyle(new ControlStyle(QApplication::style()->name()));
    const Kelvra::ServiceEndpoints &endpoints = m_options.endpoints;
    APIKeyManager &keys = APIKeyManager::makeShared(
        std::make_unique<KeyringSecretStore>(endpoints.apiKeyItem, endpoints.formerApiKeyItem));
    Store &store = Store::makeShared(keys, endpoints);
    watchLists(store);
    m_session = std::make_unique<SessionMemory>(store, Workspace(endpoints.restBaseUrl));
    followDesktopColorScheme();

    m_audio = std::make_unique<AudioSettings>();
    m_calls = std::make_unique<CallViewModel>(keys, endpoints, m_options.audioDevices);
    m_calls->setAudioSettings(m_audio.get());
    VoicePreviewPlayer::shared().setAudioSettings(m_audio.get());
    m_updater = std::make_unique<Updater>(m_options.updateFeed, QCoreApplication::applicationVersion());
    m_updates = std::make_unique<CheckForUpdatesViewModel>(*m_updater);
    m_settings = std::make_unique<SettingsWindowController>(keys, *m_audio, dashboardApiKeysUrl(endpoints));
    m_keyPresence = std::make_unique<KeyPresence>(keys);
    m_window =
        std::make_unique<MainWindow>(store, *m_session, *m_calls, ImageLoader::shared(), VoicePreviewPlayer::shared(),
                                     *m_keyPresence, *m_settings, *m_updater, *m_updates);
    // Closing the main window ends the application, also while the settings
    // window is open (it does not count as a window that keeps it running).
    m_window->setAttribute(Qt::WA_QuitOnClose, true);
    m_window->show();
    if (qEnvironmentVariableIsSet("QUILLET_BENCH"))
        printStartMarks(store);

    if (m_options.screenshotPath) {
        connect(this, &QuilletApp::listsLoaded, this,
                [this] { QTimer::singleShot(avatarSettleMs, this, &QuilletApp::saveScreenshot); });
        QTimer::singleShot(screenshotLimitMs, this, [this] {
            if (!m_options.screenshotPath)
                return;
            QTextStream(stderr) << "quillet: the lists did not all load; saving the window as it is" << Qt::endl;
            saveScreenshot();
        });
    }
}

void QuilletApp::followDesktopColorScheme()
{
    // --appearance says it once and for all.
    if (m_options.appearance)
        return;
    m_colorScheme = std::make_unique<DesktopColorScheme>(QDBusConnection::sessionBus());
    connect(m_colorScheme.get(), &DesktopColorScheme::schemeChanged, this, [this, platform = QApplication::palette()] {
        switch (m_colorScheme->scheme()) {
        case DesktopColorScheme::Scheme::dark: applyAppearance(QStringLiteral("dark")); break;
        case DesktopColorScheme::Scheme::light: applyAppearance(QStringLiteral("light")); break;
        case DesktopColorScheme::Scheme::noPreference: QApplication::setPalette(platform); break;
        }
    });
}

void QuilletApp::watchLists(Store &store)
{
    const std::initializer_list<RecordListModelBase *> lists{store.agents(), store.llms(), store.calls(),
                                                             store.voices()};
    for (RecordListModelBase *list : lists) {
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = connect(list, &RecordListModelBase::itemsReplaced, this, [this, once] {
            disconnect(*once);
            if (--m_listsToLoad == 0)
                Q_EMIT listsLoaded();
        });
    }
}

// QUILLET_BENCH (scripts/bench-app): one "bench: <mark> <ms>" line per
// start-up mark, in milliseconds since this object was made (main makes it
// right after the QApplication).
void QuilletApp::printStartMarks(Store &store)
{
    const auto mark = [this](const QString &what) {
        Kelvra::printLine(QStringLiteral("bench: ") + what + QLatin1Char(' ')
                          + QString::number(m_sinceCreated.elapsed()));
    };
    // The first turn of the event loop after show() delivers its expose and paint.
    QTimer::singleShot(0, this, [mark] { mark(QStringLiteral("window shown")); });
    connect(
        store.llms(), &RecordListModelBase::itemsReplaced, this, [mark] { mark(QStringLiteral("llms filled")); },
        Qt::SingleShotConnection);
    connect(
        store.agents(), &RecordListModelBase::itemsReplaced, this, [mark] { mark(QStringLiteral("agents filled")); },
        Qt::SingleShotConnection);
    // How long the event loop went without a turn while the lists loaded: the
    // time a click or a key would have waited.
    auto *heartbeat = new QTimer(this);
    heartbeat->setInterval(heartbeatMs);
    auto sinceBeat = std::make_shared<QElapsedTimer>();
    auto longestStall = std::make_shared<qint64>(0);
    connect(heartbeat, &QTimer::timeout, this,
            [sinceBeat, longestStall] { *longestStall = std::max(*longestStall, sinceBeat->restart() - heartbeatMs); });
    sinceBeat->start();
    heartbeat->start();
    connect(
        this, &QuilletApp::listsLoaded, this,
        [mark, heartbeat, longestStall] {
            heartbeat->deleteLater();
            Kelvra::printLine(QStringLiteral("bench: longest stall %1").arg(*longestStall));
            mark(QStringLiteral("all lists filled"));
        },
        Qt::SingleShotConnection);
}

void QuilletApp::saveScreenshot()
{
    if (!m_window || !m_options.screenshotPath)
        return;
    const QString path = *std::exchange(m_options.screenshotPath, std::nullopt);
    const bool saved = m_window->grab().save(path, "PNG");
    if (saved)
        Kelvra::printLine(QStringLiteral("screenshot: ") + path);
    else
        QTextStream(stderr) << "quillet: cannot write the screenshot " << path << Qt::endl;
    QCoreApplication::exit(saved && m_listsToLoad == 0 ? 0 : 1);
}

} // namespace Quillet
