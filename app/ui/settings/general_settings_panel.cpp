/*
 * Builds the theme, language and time-zone controls once and keeps them in step with the settings.
 * A user's choice is compared with the stored value and, if it differs, written by `store`, which
 * doesn't wait for the result. `refresh` goes the other way: it translates the texts again and
 * selects the stored values with signals blocked, so that showing a value doesn't count as
 * choosing it.
 */
#include "ui/settings/general_settings_panel.h"

#include "desk/app_settings.h"
#include "platform/async.h"
#include "text/i18n.h"
#include "text/zone.h"
#include "ui/settings/settings_controls.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QCompleter>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace fv {

namespace {
// The position in this array is also the button's id in the group and the index into `themeWords`,
// so both arrays must keep the same order: id 1 is dark and reads "Dark".
const AppTheme themeOrder[3] = {AppTheme::system, AppTheme::dark, AppTheme::light};
const char* const themeWords[3] = {"System", "Dark", "Light"};
const QString automaticZone = QStringLiteral("Automatic (this device)");

// Starts the update and returns at once; the controls are set from the stored values at the next
// `refresh`.
void store(AppSettings& settings, AppSettings::Changes changes)
{
    auto updating = settings.update(std::move(changes));
    startDetached(std::move(updating));
}
} // namespace

QStringList GeneralSettingsPanel::zoneEntries()
{
    QStringList entries{automaticZone};
    entries += zoneNames();
    return entries;
}

GeneralSettingsPanel::GeneralSettingsPanel(AppSettings& settings, QWidget* parent)
    : QWidget(parent), m_settings(settings)
{
    setObjectName(QStringLiteral("settings-general"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_title = settingsHeading(this, QStringLiteral("settings-general-title"));
    column->addWidget(m_title);

    m_themeLabel = settingsLine(this, QStringLiteral("settings-theme-label"));
    column->addWidget(m_themeLabel);
    auto* themes = new QWidget(this);
    themes->setObjectName(QStringLiteral("settings-theme"));
    auto* themeRow = new QHBoxLayout(themes);
    themeRow->setContentsMargins(0, 0, 0, 0);
    themeRow->setSpacing(0);
    m_themeGroup = new QButtonGroup(this);
    m_themeGroup->setExclusive(true);
    for (int i = 0; i < 3; ++i) {
        m_themes[i] = settingsButton(themes, QStringLiteral("settings-theme-") + appThemeName(themeOrder[i]),
                                     QStringLiteral("segmented"));
        m_themes[i]->setCheckable(true);
        m_themeGroup->addButton(m_themes[i], i);
        themeRow->addWidget(m_themes[i]);
    }
    themeRow->addStretch(1);
    column->addWidget(themes);
    // `idClicked` comes from clicks, not from the `setChecked` calls in `refresh`. A click on the
    // theme already in use writes nothing.
    connect(m_themeGroup, &QButtonGroup::idClicked, this, [this](int id) {
        if (id < 0 || id > 2 || m_settings.theme == themeOrder[id])
            return;
        AppSettings::Changes changes;
        changes.theme = themeOrder[id];
        store(m_settings, changes);
    });
    m_themeHint = settingsLine(this, QStringLiteral("settings-theme-hint"), TextTone::muted);
    column->addWidget(m_themeHint);
    column->addSpacing(12);

    m_languageLabel = settingsLine(this, QStringLiteral("settings-language-label"));
    m_language = new QComboBox(this);
    m_language->setObjectName(QStringLiteral("settings-language"));
    for (const auto& [code, name] : languageTable())
        m_language->addItem(name, code);
    m_languageLabel->setBuddy(m_language);
    column->addWidget(m_languageLabel);
    column->addWidget(m_language);
    // `activated` is also sent when the user picks the entry that is already selected, hence the
    // comparison before the write.
    connect(m_language, &QComboBox::activated, this, [this](int index) {
        const QString code = m_language->itemData(index).toString();
        if (code == m_settings.language)
            return;
        AppSettings::Changes changes;
        changes.language = code;
        store(m_settings, changes);
    });
    m_languageHint = settingsLine(this, QStringLiteral("settings-language-hint"), TextTone::muted);
    column->addWidget(m_languageHint);
    column->addSpacing(12);

    // The time zone: a menu that filters its entries as the user types.
    m_zoneLabel = settingsLine(this, QStringLiteral("settings-zone-label"));
    m_zone = new QComboBox(this);
    m_zone->setObjectName(QStringLiteral("settings-zone"));
    m_zone->setEditable(true);
    m_zone->setInsertPolicy(QComboBox::NoInsert);
    m_zone->setFocusPolicy(Qt::StrongFocus);
    m_zone->addItem(automaticZone, QStringLiteral("auto"));
    for (const QString& name : zoneNames())
        m_zone->addItem(name, name);
    // Aims at a list about 360 pixels high: a font height of 16 gives rows of 24 and so 15
    // entries. The inner `qMax` rules out a division by zero, the outer one keeps at least one
    // row.
    m_zone->setMaxVisibleItems(qMax(1, 360 / qMax(1, m_zone->fontMetrics().height() + 8)));
    // The combo box has a completer because it was made editable above; before `setEditable(true)`
    // this would be null.
    auto* completer = m_zone->completer();
    completer->setFilterMode(Qt::MatchContains);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    completer->setMaxVisibleItems(m_zone->maxVisibleItems());
    m_zoneLabel->setBuddy(m_zone);
    column->addWidget(m_zoneLabel);
    column->addWidget(m_zone);
    connect(m_zone, &QComboBox::activated, this, [this](int index) { chooseZone(m_zone->itemData(index).toString()); });
    // The completer hands over a text, not a row of the menu, so the entry is looked up to get at
    // the value stored with it.
    connect(completer, qOverload<const QString&>(&QCompleter::activated), this, [this](const QString& text) {
        const int index = m_zone->findText(text, Qt::MatchFixedString);
        if (index >= 0)
            chooseZone(m_zone->itemData(index).toString());
    });
    connect(m_zone->lineEdit(), &QLineEdit::returnPressed, this, [this] {
        // The match ignores case and the spaces around the text are cut, so " utc " finds the
        // entry "UTC".
        const int index = m_zone->findText(m_zone->currentText().trimmed(), Qt::MatchFixedString);
        if (index >= 0)
            chooseZone(m_zone->itemData(index).toString());
    });
    connect(m_zone->lineEdit(), &QLineEdit::editingFinished, this, [this] {
        // A typed text that names no entry gives way to the chosen zone again.
        if (m_zone->findText(m_zone->currentText(), Qt::MatchFixedString) < 0)
            m_zone->setEditText(m_zone->itemText(m_zone->currentIndex()));
    });
    m_now = settingsLine(this, QStringLiteral("settings-zone-now"), TextTone::muted);
    column->addWidget(m_now);
    refresh();
}

// One choice can arrive through more than one signal; a value that is already stored is dropped
// here. An empty value comes from a row without data and is ignored.
void GeneralSettingsPanel::chooseZone(const QString& value)
{
    if (value.isEmpty() || value == m_settings.timeZone)
        return;
    AppSettings::Changes changes;
    changes.timeZone = value;
    store(m_settings, changes);
}

void GeneralSettingsPanel::refresh()
{
    m_title->setText(trText(QStringLiteral("General")));
    m_themeLabel->setText(trText(QStringLiteral("Theme")));
    for (int i = 0; i < 3; ++i) {
        m_themes[i]->setText(trText(QString::fromLatin1(themeWords[i])));
        const QSignalBlocker quiet(m_themes[i]);
        // The group is exclusive, so unchecking its current button has no effect. Going from dark
        // to light, the pass for dark changes nothing, and the pass for light checks it and
        // releases dark.
        m_themes[i]->setChecked(m_settings.theme == themeOrder[i]);
    }
    m_themeHint->setText(trText(QStringLiteral("System follows this device’s light or dark mode.")));
    m_languageLabel->setText(trText(QStringLiteral("Language")));
    {
        const QSignalBlocker quiet(m_language);
        const int index = m_language->findData(m_settings.language);
        // A stored language that isn't in the table is shown as the first entry; the setting
        // itself stays as it is.
        m_language->setCurrentIndex(index < 0 ? 0 : index);
    }
    m_languageHint->setText(
        trText(QStringLiteral("Menus, Home, connecting, requests, the session toolbar, Settings and common "
                              "messages are translated; other text stays in English.")));
    m_zoneLabel->setText(trText(QStringLiteral("Time zone")));
    // Selecting an entry also replaces the text in the edit field, so the menu is left alone while
    // it agrees with the setting; a `refresh` would otherwise wipe out what the user is typing.
    if (m_zone->currentData().toString() != m_settings.timeZone) {
        const QSignalBlocker quiet(m_zone);
        const int index = m_zone->findData(m_settings.timeZone);
        m_zone->setCurrentIndex(index < 0 ? 0 : index);
    }
    // One instant serves both the time and the zone label, so the two can't fall on different
    // sides of a clock change.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    m_now->setText(trText(
        QStringLiteral("Times in History, chat and saved files use this zone. Now: {time}."),
        QVariantMap{{QStringLiteral("time"), QString(dateTimeText(now) + QStringLiteral(" · ") + zoneLabel(now))}}));
    repaintTones(this);
}

} // namespace fv
