/*
 * Builds the settings window and runs the API key form in it. The controller makes the window on
 * the first request and shows the same one later; each show that is not a mere restore makes the
 * form read the stored key again. Saving checks the typed text, writes it through the key manager,
 * announces the change and then asks the window to close, while a failed check or write keeps the
 * form open. Key reads and writes are coroutines, so other events run while they wait. The
 * window's frame is stored on each hide and read back before the first show.
 */
#include "SettingsWindow.h"

#include "AudioSettingsView.h"
#include "common/ApiKeyRule.h"
#include "common/Logging.h"
#include "common/ServiceEndpoints.h"
#include "core/APIKeyManager.h"
#include "widgets/Appearance.h"
#include "widgets/Dialogs.h"
#include "widgets/Icons.h"

#include <QDesktopServices>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QShowEvent>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace Quillet {

using Kelvra::printLine;

namespace {

const QString geometryKey = QStringLiteral("Settings Window/geometry");

} // namespace

// The slash at the end of the base matters to resolved(): a base path of /api/ leads to
// /api/dashboard/apiKeys, while /api would lose its last part and lead to /dashboard/apiKeys.
QUrl dashboardApiKeysUrl(const Kelvra::ServiceEndpoints &endpoints)
{
    if (endpoints.restBaseUrl == Kelvra::defaultRestBaseUrl())
        return QUrl(QStringLiteral("https://dashboard.kelvra.com/dashboard/apiKeys"));
    // An overridden base URL is https, or http on loopback (validated), and
    // ends with a slash.
    return QUrl(endpoints.restBaseUrl).resolved(QUrl(QStringLiteral("dashboard/apiKeys")));
}

EnterKelvraAPIKeyView::EnterKelvraAPIKeyView(APIKeyManager &keys, QUrl dashboardUrl, QWidget *parent)
    : QWidget(parent)
    , m_keys(keys)
    , m_dashboardUrl(std::move(dashboardUrl))
    , m_field(new QLineEdit(this))
{
    auto *title = new QLabel(QStringLiteral("Enter Your Kelvra API Key"), this);

    auto *label = new QLabel(QStringLiteral("API Key"), this);
    label->setBuddy(m_field);
    m_field->setObjectName(QStringLiteral("apiKeyField"));
    m_field->setEchoMode(QLineEdit::Password);
    m_field->setClearButtonEnabled(false);

    auto *help = new QToolButton(this);
    help->setObjectName(QStringLiteral("helpButton"));
    help->setIcon(symbolIcon(QStringLiteral("questionmark.circle")));
    help->setIconSize(QSize(20, 20));
    makeSymbolButton(help);
    help->setText(QStringLiteral("Help"));
    help->setToolTip(QStringLiteral("Help: open the dashboard's API key page"));
    help->setAccessibleName(QStringLiteral("Help"));
    connect(help, &QToolButton::clicked, this, [this] {
        if (m_dashboardUrl.isValid())
            QDesktopServices::openUrl(m_dashboardUrl);
    });

    auto *fieldRow = new QHBoxLayout;
    fieldRow->addWidget(label);
    fieldRow->addWidget(m_field, 1);
    fieldRow->addWidget(help);

    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto *saveButton = new QPushButton(QStringLiteral("Save"), this);
    saveButton->setObjectName(QStringLiteral("saveButton"));
    saveButton->setDefault(true);
    saveButton->setAutoDefault(true);
    makeProminent(saveButton);
    connect(m_field, &QLineEdit::returnPressed, saveButton, &QPushButton::click);
    // The stored key is read back, so an edit that was cancelled does not linger in the field.
    connect(cancel, &QPushButton::clicked, this, [this] {
        reload();
        m_field->clearFocus();
        Q_EMIT closeRequested();
    });
    connect(saveButton, &QPushButton::clicked, this, [this] { save(); });

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(50);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(saveButton);
    buttons->addStretch();

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(20);
    layout->addWidget(title);
    layout->addLayout(fieldRow);
    layout->addLayout(buttons);
}

QCoro::Task<void> EnterKelvraAPIKeyView::reload()
{
    // The form may be destroyed while the keyring answers. The QPointer then reads null and the
    // field is left alone; without it the resumed coroutine would use a dead object.
    QPointer<EnterKelvraAPIKeyView> self(this);
    const Kelvra::Result<QString, KeyringFailure> key = co_await m_keys.apiKey();
    // A keyring that could not be read leaves the field empty to type in.
    if (self)
        m_field->setText(key ? *key : QString());
}

// Two failures end this early with an alert, an unusable text and a refused write, and both leave
// the field as typed. Only a finished write reaches the announcement and the signals that close
// the window.
QCoro::Task<void> EnterKelvraAPIKeyView::save()
{
    QPointer<EnterKelvraAPIKeyView> self(this);
    // Exactly as typed: the empty text is a valid choice too.
    const QString key = m_field->text();
    // The check runs on the UTF-8 bytes and comes before the write, so a text with a problem is
    // not handed to the key manager.
    if (const std::optional<QString> problem = Kelvra::apiKeyProblem(key.toUtf8())) {
        Dialogs::alert(window(), QStringLiteral("Error"),
                       QStringLiteral("This API key cannot be used: ") + *problem
                           + QStringLiteral("\nCopy the key again from the dashboard and paste it here."));
        co_return;
    }
    auto writing = m_keys.setApiKey(key);
    const Kelvra::Result<void, QString> written = co_await std::move(writing);
    if (!written) {
        // The form stays open with the typed key, so the user can try again.
        printLine(QStringLiteral("Failed to save API key: ") + written.error());
        if (self)
            Dialogs::alert(window(), QStringLiteral("Error"),
                           QStringLiteral("Failed to save API key: ") + written.error()
                               + QStringLiteral("\nThe key in use is unchanged. Unlock the keyring and save again."));
        co_return;
    }
    // Posted only after the write has succeeded: listeners read the key again, and an earlier
    // notice would let them fetch the old one.
    ApiKeyNotifier::instance().post();
    const Kelvra::Result<QString, KeyringFailure> stored = co_await m_keys.apiKey();
    printLine(QStringLiteral("updated: ") + maskedKey(stored ? *stored : QString()));
    if (!self)
        co_return;
    m_field->clearFocus();
    Q_EMIT saved();
    Q_EMIT closeRequested();
}

SettingsWindow::SettingsWindow(APIKeyManager &keys, AudioSettings &audio, QUrl dashboardUrl, QWidget *parent)
    : QDialog(parent, Qt::Window)
    , m_form(new EnterKelvraAPIKeyView(keys, std::move(dashboardUrl), this))
{
    setObjectName(QStringLiteral("settingsWindow"));
    setWindowTitle(QStringLiteral("Settings"));
    // The main window alone decides when the application ends.
    setAttribute(Qt::WA_QuitOnClose, false);
    setFixedSize(800, 600);
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);

    auto *pages = new QListWidget(this);
    pages->setObjectName(QStringLiteral("settingsPages"));
    pages->setAccessibleName(QStringLiteral("Settings"));
    pages->setFixedWidth(220);
    pages->addItem(QStringLiteral("General"));
    pages->addItem(QStringLiteral("Audio"));

    auto *stack = new QStackedWidget(this);
    stack->setObjectName(QStringLiteral("settingsPageStack"));
    // Wraps content in a titled group box at the top of its own page; the stretch below takes the
    // spare height. Adding content to the section's layout also makes the group box its parent,
    // whichever parent it was made with.
    const auto addPage = [stack](QWidget *content, const QString &title) {
        auto *page = new QWidget(stack);
        auto *section = new QGroupBox(title, page);
        auto *sectionLayout = new QVBoxLayout(section);
        sectionLayout->addWidget(content);
        auto *pageLayout = new QVBoxLayout(page);
        pageLayout->setContentsMargins(0, 0, 0, 0);
        pageLayout->addWidget(section);
        pageLayout->addStretch();
        stack->addWidget(page);
    };
    // The pages must be added in the order of the list's rows, as the row number is used directly
    // as the page index: 0 is General, 1 is Audio.
    addPage(m_form, QStringLiteral("API Key"));
    auto *audioView = new AudioSettingsView(audio, this);
    audioView->setObjectName(QStringLiteral("audioSettings"));
    addPage(audioView, QStringLiteral("Devices"));
    connect(pages, &QListWidget::currentRowChanged, stack, &QStackedWidget::setCurrentIndex);
    pages->setCurrentRow(0);

    auto *layout = new QHBoxLayout(this);
    layout->addWidget(pages);
    layout->addWidget(stack, 1);

    connect(m_form, &EnterKelvraAPIKeyView::closeRequested, this, &QWidget::close);
}

void SettingsWindow::placeWindow()
{
    // restoreGeometry answers false for data it cannot read, and the window then gets the default
    // place as if nothing were saved. On a screen whose free area begins at (0, 30) that is (60,
    // 90).
    const QByteArray saved = QSettings().value(geometryKey).toByteArray();
    if (!saved.isEmpty() && restoreGeometry(saved))
        return;
    // First opening: 60 px from the left and from the top of the screen's
    // free area.
    if (const QScreen *screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        move(area.left() + 60, area.top() + 60);
    }
}

void SettingsWindow::showEvent(QShowEvent *event)
{
    // Placed on the first show only, and before QDialog::showEvent, which positions a dialog
    // itself unless it has been moved already. Later shows do not read the saved frame again.
    if (!std::exchange(m_placed, true))
        placeWindow();
    QDialog::showEvent(event);
    // Opened afresh, the form shows the stored key; restored from the
    // taskbar (a spontaneous show), it keeps what the user was typing.
    if (!event->spontaneous())
        m_form->reload();
}

void SettingsWindow::hideEvent(QHideEvent *event)
{
    QSettings().setValue(geometryKey, saveGeometry());
    QDialog::hideEvent(event);
}

SettingsWindowController::SettingsWindowController(APIKeyManager &keys, AudioSettings &audio, QUrl dashboardUrl,
                                                   QObject *parent)
    : QObject(parent)
    , m_keys(keys)
    , m_audio(audio)
    , m_dashboardUrl(std::move(dashboardUrl))
{
}

SettingsWindowController::~SettingsWindowController()
{
    // The window is made without a parent, so no parent deletes it. The QPointer is null when it
    // was never made, and deleting null does nothing.
    delete m_window;
}

void SettingsWindowController::showWindow()
{
    if (!m_window)
        m_window = new SettingsWindow(m_keys, m_audio, m_dashboardUrl);
    // show() on a window that is already visible sends no show event, so a key being typed is kept
    // when Settings is asked for again.
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

} // namespace Quillet
