#pragma once
// The "Security & privacy" panel: the screenshot button and its folder, the note on recording,
// showing this desk as online (with the note for the state of the presence sync), and chat
// history with its folder. Everything is written through `AppSettings::update`; the shell
// checks the presence sync again after every change of the settings.
#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace fv {

class AppSettings;
class PresenceSync;

// Asks the user for a folder, starting at `start`; none when nothing was chosen or the picker
// failed.
using FolderPicker = std::function<QCoro::Task<std::optional<QString>>(QWidget* parent, QString start)>;
// The folder picker of the toolkit, with the confirm button "Use this folder".
QCoro::Task<std::optional<QString>> pickFolder(QWidget* parent, QString start);

class PrivacySettingsPanel : public QWidget {
    Q_OBJECT
public:
    PrivacySettingsPanel(AppSettings& settings, PresenceSync& presence, QWidget* parent = nullptr,
                         FolderPicker picker = pickFolder);

    void refresh();
    // The default folders are known (for tests that wait for them).
    bool defaultsLoaded() const { return m_captureDefault.has_value(); }

private:
    struct FolderRow {
        QLabel* path = nullptr;
        QPushButton* choose = nullptr;
        QPushButton* useDefault = nullptr;
    };
    FolderRow addFolderRow(QVBoxLayout* column, const QString& key, bool capture);
    void fillRow(FolderRow& row, const std::optional<QString>& chosen, const std::optional<QString>& fallback);
    QCoro::Task<void> loadDefaults();
    QCoro::Task<void> choose(bool capture);
    QCoro::Task<void> useDefault(bool capture);

    AppSettings& m_settings;
    QPointer<PresenceSync> m_presence;
    FolderPicker m_picker;
    std::optional<QString> m_captureDefault;
    std::optional<QString> m_chatDefault;
    QLabel* m_title = nullptr;
    QLabel* m_screenshotsHeading = nullptr;
    QCheckBox* m_screenshots = nullptr;
    QLabel* m_screenshotsSubtitle = nullptr;
    FolderRow m_captureRow;
    QLabel* m_recordingNote = nullptr;
    QLabel* m_onlineHeading = nullptr;
    QCheckBox* m_showOnline = nullptr;
    QLabel* m_showOnlineSubtitle = nullptr;
    QLabel* m_presenceNote = nullptr;
    QLabel* m_chatHeading = nullptr;
    QCheckBox* m_keepChat = nullptr;
    QLabel* m_keepChatSubtitle = nullptr;
    FolderRow m_chatRow;
};

} // namespace fv
