#pragma once
// The user's display and capture preferences: theme, language, time zone, screenshots,
// capture folder, showing the desk as online, chat transcripts and their folder.
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

namespace fv {

class Preferences;

enum class AppTheme { system, dark, light };

QString appThemeName(AppTheme theme);
std::optional<AppTheme> appThemeFromName(const QString& name);

class AppSettings : public QObject {
    Q_OBJECT
public:
    explicit AppSettings(Preferences& preferences, QObject* parent = nullptr);

    AppTheme theme = AppTheme::dark;
    QString language = QStringLiteral("en");
    QString timeZone = QStringLiteral("auto");
    bool screenshots = true;
    std::optional<QString> captureFolder;
    bool showOnline = true;
    bool keepChat = false;
    std::optional<QString> chatFolder;
    bool loaded = false;

    // Reads every preference; never fails. A value that cannot be read stops the reading:
    // what was read keeps its new value, the rest keep theirs.
    QCoro::Task<void> load();

    struct Changes {
        std::optional<AppTheme> theme;
        std::optional<QString> language;
        std::optional<QString> timeZone;
        std::optional<bool> screenshots;
        std::optional<QString> captureFolder;
        bool clearCaptureFolder = false;
        std::optional<bool> showOnline;
        std::optional<bool> keepChat;
        std::optional<QString> chatFolder;
        bool clearChatFolder = false;
    };
    // Applies the changes, notifies listeners, then saves the whole state. An unknown language
    // or time zone is ignored; a folder given together with its clear flag wins.
    QCoro::Task<void> update(Changes changes);

Q_SIGNALS:
    void changed();

private:
    void apply();
    void save();

    Preferences& m_preferences;
};

// The one instance of the application, made at first use on the app's preferences.
AppSettings& appSettings();

// The folder for screenshots when none is chosen: ~/Pictures/Farolivent when HOME has a
// Pictures folder, else Farolivent in the downloads folder, else in the documents folder.
// Only named, not created.
QCoro::Task<QString> defaultCaptureFolder();
// The folder for chat transcripts when none is chosen: "Farolivent chats" in the documents folder.
QCoro::Task<QString> defaultChatFolder();

} // namespace fv
