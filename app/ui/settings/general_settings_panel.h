#pragma once
// The "General" panel: theme, language and time zone, written through `AppSettings::update`.
// It shows the stored values again on `refresh` (the shell rebuilds after every change).
#include <QWidget>

class QButtonGroup;
class QComboBox;
class QLabel;
class QPushButton;

namespace fv {

class AppSettings;

class GeneralSettingsPanel : public QWidget {
    Q_OBJECT
public:
    explicit GeneralSettingsPanel(AppSettings& settings, QWidget* parent = nullptr);

    void refresh();

    // The labels of the time-zone menu, in order: "Automatic (this device)", "UTC", then the
    // database's names without the "Etc/" ones.
    static QStringList zoneEntries();

private:
    void chooseZone(const QString& value);

    AppSettings& m_settings;
    QLabel* m_title = nullptr;
    QLabel* m_themeLabel = nullptr;
    QPushButton* m_themes[3] = {};
    QButtonGroup* m_themeGroup = nullptr;
    QLabel* m_themeHint = nullptr;
    QLabel* m_languageLabel = nullptr;
    QComboBox* m_language = nullptr;
    QLabel* m_languageHint = nullptr;
    QLabel* m_zoneLabel = nullptr;
    QComboBox* m_zone = nullptr;
    QLabel* m_now = nullptr;
};

} // namespace fv
