/*
 * Holds the user's preferences in public fields and moves them between memory, the store and the
 * running application. Both load and update change the fields first, then apply language and time
 * zone, then emit changed, so listeners read values already in force. Only update writes to the
 * store, and it does so last. Errors of the store end inside load and save, so callers see none of
 * them.
 */
#include "desk/app_settings.h"

#include "text/i18n.h"
#include "text/zone.h"
#include "platform/preferences.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace fv {

namespace {
// load and save share these keys; changing a string leaves the value stored under the old one
// unread, and the default returns.
const QString kTheme = QStringLiteral("settings.theme");
const QString kLanguage = QStringLiteral("settings.language");
const QString kTimeZone = QStringLiteral("settings.timeZone");
const QString kScreenshots = QStringLiteral("settings.screenshots");
const QString kCaptureFolder = QStringLiteral("settings.captureFolder");
const QString kShowOnline = QStringLiteral("settings.showOnline");
const QString kKeepChat = QStringLiteral("settings.keepChat");
const QString kChatFolder = QStringLiteral("settings.chatFolder");
} // namespace

QString appThemeName(AppTheme theme)
{
    switch (theme) {
    case AppTheme::system:
        return QStringLiteral("system");
    case AppTheme::light:
        return QStringLiteral("light");
    case AppTheme::dark:
        // Dark leaves the switch, so the return below also answers for a value outside the
        // enumerators.
        break;
    }
    return QStringLiteral("dark");
}

// Finds the theme by comparing with appThemeName, which keeps the spelling in one place. A new
// theme has to join this list, or its stored name reads back as none.
std::optional<AppTheme> appThemeFromName(const QString& name)
{
    for (AppTheme t : {AppTheme::system, AppTheme::dark, AppTheme::light})
        if (appThemeName(t) == name)
            return t;
    return std::nullopt;
}

AppSettings::AppSettings(Preferences& preferences, QObject* parent) : QObject(parent), m_preferences(preferences) {}

// Nothing in here awaits, and QCoro starts a task at the call, so the fields are set once the call
// returns.
QCoro::Task<void> AppSettings::load()
{
    // Set before the reading, so it is true even when the store throws at the first key.
    loaded = true;
    try {
        const auto& p = m_preferences;
        const auto storedTheme = p.getString(kTheme);
        // Both a missing and an unknown name give dark.
        theme = storedTheme ? appThemeFromName(*storedTheme).value_or(AppTheme::dark) : AppTheme::dark;
        const auto storedLanguage = p.getString(kLanguage);
        language = storedLanguage && isLanguageCode(*storedLanguage) ? *storedLanguage : QStringLiteral("en");
        const QString zone = p.getString(kTimeZone).value_or(QStringLiteral("auto"));
        // A stored zone that is not valid falls back to "auto" instead of reaching setTimeZone.
        timeZone = isValidZone(zone) ? zone : QStringLiteral("auto");
        screenshots = p.getBool(kScreenshots).value_or(true);
        captureFolder = p.getString(kCaptureFolder);
        showOnline = p.getBool(kShowOnline).value_or(true);
        keepChat = p.getBool(kKeepChat).value_or(false);
        chatFolder = p.getString(kChatFolder);
    } catch (...) {
        // A value of the wrong type or an unreadable store: keep what was read.
    }
    // Placed after the catch, so a reading that broke off halfway still takes effect.
    apply();
    Q_EMIT changed();
    co_return;
}

QCoro::Task<void> AppSettings::update(Changes c)
{
    if (c.theme)
        theme = *c.theme;
    if (c.language && isLanguageCode(*c.language))
        language = *c.language;
    if (c.timeZone && isValidZone(*c.timeZone))
        timeZone = *c.timeZone;
    if (c.screenshots)
        screenshots = *c.screenshots;
    // An absent captureFolder in the changes means "leave it", so going back to the default folder
    // needs this flag. The chat folder works the same way.
    if (c.clearCaptureFolder)
        captureFolder.reset();
    if (c.captureFolder)
        captureFolder = *c.captureFolder;
    if (c.showOnline)
        showOnline = *c.showOnline;
    if (c.keepChat)
        keepChat = *c.keepChat;
    if (c.clearChatFolder)
        chatFolder.reset();
    if (c.chatFolder)
        chatFolder = *c.chatFolder;
    // Runs before the signal, so listeners that rebuild their texts find the new language set.
    apply();
    Q_EMIT changed();
    save();
    co_return;
}

void AppSettings::apply()
{
    setAppLanguage(language);
    setTimeZone(timeZone);
}

// Writes the whole state, not just what changed. The first call that throws skips the ones after
// it, so the store may then hold new and old values side by side.
void AppSettings::save()
{
    // Failures of the store are ignored: the settings stay in force for this run.
    try {
        auto& p = m_preferences;
        p.setString(kTheme, appThemeName(theme));
        p.setString(kLanguage, language);
        p.setString(kTimeZone, timeZone);
        p.setBool(kScreenshots, screenshots);
        p.setBool(kShowOnline, showOnline);
        p.setBool(kKeepChat, keepChat);
        // No chosen folder is stored as an absent key, which load reads back as none; an empty
        // string would read back as a chosen folder.
        captureFolder ? p.setString(kCaptureFolder, *captureFolder) : p.remove(kCaptureFolder);
        chatFolder ? p.setString(kChatFolder, *chatFolder) : p.remove(kChatFolder);
    } catch (...) {
    }
}

AppSettings& appSettings()
{
    // Created once and never deleted, so the reference stays valid until the process ends, even
    // while other statics are being destroyed.
    static AppSettings* settings = new AppSettings(appPreferences());
    return *settings;
}

QCoro::Task<QString> defaultCaptureFolder()
{
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty() && QFileInfo(home + QStringLiteral("/Pictures")).isDir())
        co_return home + QStringLiteral("/Pictures/Farolivent");
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty())
        co_return downloads + QStringLiteral("/Farolivent");
    co_return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/Farolivent");
}

QCoro::Task<QString> defaultChatFolder()
{
    co_return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/Farolivent chats");
}

} // namespace fv
