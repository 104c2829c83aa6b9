#pragma once
// The Settings page's column of panels, in this order: the account and the wake-on-LAN
// settings (while the service has accounts), This desk (name, control server, web console,
// identity fingerprint, relay-only, automatic updates), what this computer can do, the
// inactivity limit, unattended access, General, and Security & privacy. It reads the hub and
// the application settings and forms its texts again whenever the shell rebuilds.
//
// The desk-name draft lives here, so it survives page switches (the shell keeps the page):
// while offline a valid typed name becomes the desk's name at once; while online "Save name"
// renames the desk at the service.
#include <QCoroTask>
#include <QWidget>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace fv {

class AccountPanel;
class DeskShell;
class GeneralSettingsPanel;
class PrivacySettingsPanel;
class UnattendedSettings;
class WebOriginField;

class SettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPage(DeskShell& shell, QWidget* parent = nullptr);

    // Renames the desk at the service with the draft; completes when the rename is over.
    QCoro::Task<void> saveName();
    // Asks "Sign out of Farolivent?" and, when confirmed, signs the hub out.
    QCoro::Task<void> confirmSignOut();

    // The wake-on-LAN settings, shown below the account panel while accounts are on.
    void setWakeOnLanSettings(QWidget* widget);
    AccountPanel& accountPanel() const { return *m_account; }
    UnattendedSettings& unattendedSettings() const { return *m_unattended; }
    // The object names of the panels shown now, top to bottom.
    QStringList shownPanels() const;

    void refresh();

private:
    QWidget* addPanel(QWidget* content);
    QWidget* buildThisDesk();
    QWidget* buildCapabilities();
    void refreshThisDesk();
    void refreshCapabilities();
    void nameEdited(const QString& text);

    DeskShell& m_shell;
    QVBoxLayout* m_column = nullptr;
    AccountPanel* m_account = nullptr;
    QWidget* m_accountCard = nullptr;
    QWidget* m_wakeCard = nullptr;
    QVBoxLayout* m_wakeSlot = nullptr;
    UnattendedSettings* m_unattended = nullptr;
    GeneralSettingsPanel* m_general = nullptr;
    PrivacySettingsPanel* m_privacy = nullptr;

    // This desk.
    QLabel* m_thisDeskTitle = nullptr;
    QLabel* m_nameLabel = nullptr;
    QLineEdit* m_name = nullptr;
    QLabel* m_nameHelper = nullptr;
    QLabel* m_nameError = nullptr;
    QPushButton* m_saveName = nullptr;
    std::optional<QString> m_draft;
    QString m_saveError;
    bool m_saving = false;
    QLabel* m_serverLabel = nullptr;
    QLineEdit* m_server = nullptr;
    QLabel* m_serverHelper = nullptr;
    WebOriginField* m_webOrigin = nullptr;
    QLabel* m_credentials = nullptr;
    QLabel* m_fingerprintLabel = nullptr;
    QLabel* m_fingerprint = nullptr;
    QCheckBox* m_relayOnly = nullptr;
    QLabel* m_relayOnlySubtitle = nullptr;

    // Capabilities.
    QLabel* m_capabilitiesTitle = nullptr;
    QVBoxLayout* m_capabilityLines = nullptr;
};

} // namespace fv
