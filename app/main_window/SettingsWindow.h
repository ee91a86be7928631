#pragma once

#include <QDialog>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <QCoroTask>

class QLineEdit;

namespace Kelvra {
struct ServiceEndpoints;
}

namespace Quillet {

class APIKeyManager;
class AudioSettings;

// The dashboard page where a user finds their API key: the hosted
// dashboard's, or the page of the service the REST base URL points at.
QUrl dashboardApiKeysUrl(const Kelvra::ServiceEndpoints &endpoints);

// The API key form: a masked field, a help button that opens the dashboard's
// API key page, Cancel and Save. The field is filled from the key manager
// each time the window is opened. The key is a credential: nothing prints it
// while it is typed, and the line Save prints shows it masked. A key the
// keyring refuses is reported, and the form stays open with it.
class EnterKelvraAPIKeyView : public QWidget {
    Q_OBJECT
public:
    EnterKelvraAPIKeyView(APIKeyManager &keys, QUrl dashboardUrl, QWidget *parent = nullptr);

    // Refills the field with the stored key.
    QCoro::Task<void> reload();

Q_SIGNALS:
    void closeRequested();
    // After Save has stored the key and announced it.
    void saved();

private:
    QCoro::Task<void> save();

    APIKeyManager &m_keys;
    QUrl m_dashboardUrl;
    QLineEdit *m_field;
};

// The one settings window ("Settings"): a "General" page with the API key
// form and an "Audio" page (AudioSettingsView), chosen in the page list. Its frame is saved and restored under "Settings Window". A dialog,
// so screen readers announce it as one and Escape closes it, in an ordinary
// window frame.
class SettingsWindow : public QDialog {
    Q_OBJECT
public:
    SettingsWindow(APIKeyManager &keys, AudioSettings &audio, QUrl dashboardUrl, QWidget *parent = nullptr);

    EnterKelvraAPIKeyView *apiKeyForm() const { return m_form; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void placeWindow();

    EnterKelvraAPIKeyView *m_form;
    bool m_placed = false;
};

// Makes the settings window on the first request and shows the same one on
// every later request, in front.
class SettingsWindowController : public QObject {
    Q_OBJECT
public:
    SettingsWindowController(APIKeyManager &keys, AudioSettings &audio, QUrl dashboardUrl, QObject *parent = nullptr);
    ~SettingsWindowController() override;

    void showWindow();
    // Null until the first request.
    SettingsWindow *window() const { return m_window; }

private:
    APIKeyManager &m_keys;
    AudioSettings &m_audio;
    QUrl m_dashboardUrl;
    QPointer<SettingsWindow> m_window;
};

} // namespace Quillet
