/*
 * Shows the switches for the screenshot button, the online status and the chat history, with one
 * folder row for captures and one for chats. A toggled switch or a picked folder is written
 * through `AppSettings::update`, and the change signals of the settings and of the presence sync
 * run `refresh`, which draws texts and values anew. The default folders are looked up in the
 * background after the first `refresh`. Coroutines that use the panel after a wait hold a QPointer
 * to it, since it may be gone by then.
 */
#include "ui/settings/privacy_settings_panel.h"

#include "desk/app_settings.h"
#include "desk/presence_sync.h"
#include "platform/async.h"
#include "text/i18n.h"
#include "ui/controls/dialog_result.h"
#include "ui/settings/settings_controls.h"
#include "ui/settings/settings_rules.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace fv {

namespace {
QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

// Starts from the label's own font, so only weight and size differ from an ordinary settings line.
QLabel* sectionHeading(QWidget* parent, const QString& key)
{
    auto* label = settingsLine(parent, key);
    QFont bold = label->font();
    bold.setBold(true);
    bold.setPixelSize(16);
    label->setFont(bold);
    return label;
}
} // namespace

QCoro::Task<std::optional<QString>> pickFolder(QWidget* parent, QString start)
{
    auto* dialog = new QFileDialog(parent, trText(QStringLiteral("Choose folder")), start);
    dialog->setObjectName(QStringLiteral("folder-picker"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setLabelText(QFileDialog::Accept, trText(QStringLiteral("Use this folder")));
    // The dialog deletes itself when it closes, and this coroutine goes on only after that close
    // has begun, so the selection is read through a pointer that turns null with the dialog.
    QPointer<QFileDialog> watched(dialog);
    auto answering = dialogResult(dialog, [dialog] { dialog->open(); });
    const int result = co_await std::move(answering);
    // The order matters: the pointer is tested before the selection is read, and an empty list
    // never reaches `constFirst`. Each of these cases counts as no choice.
    if (result != QDialog::Accepted || !watched || watched->selectedFiles().isEmpty())
        co_return std::nullopt;
    co_return watched->selectedFiles().constFirst();
}

PrivacySettingsPanel::PrivacySettingsPanel(AppSettings& settings, PresenceSync& presence, QWidget* parent,
                                           FolderPicker picker)
    : QWidget(parent), m_settings(settings), m_presence(&presence), m_picker(std::move(picker))
{
    setObjectName(QStringLiteral("settings-privacy"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_title = settingsHeading(this, QStringLiteral("settings-privacy-title"));
    column->addWidget(m_title);

    m_screenshotsHeading = sectionHeading(this, QStringLiteral("settings-screenshots-heading"));
    column->addWidget(m_screenshotsHeading);
    const SettingsSwitch screenshots = addSwitch(column, this, QStringLiteral("settings-screenshots"));
    m_screenshots = screenshots.box;
    m_screenshotsSubtitle = screenshots.subtitle;
    m_captureRow = addFolderRow(column, QStringLiteral("settings-capture-folder"), true);
    m_recordingNote = settingsLine(this, QStringLiteral("settings-recording-note"), TextTone::muted);
    column->addWidget(m_recordingNote);
    // `toggled` reports changes made by code as well as clicks, so a state that already matches
    // the setting is not written. With `screenshots` false, ticking the box gives `on` as true and
    // leads to one update. The two switches below work the same way.
    connect(m_screenshots, &QCheckBox::toggled, this, [this](bool on) {
        if (on == m_settings.screenshots)
            return;
        AppSettings::Changes changes;
        changes.screenshots = on;
        auto updating = m_settings.update(changes);
        startDetached(std::move(updating));
    });

    column->addSpacing(8);
    column->addWidget(divider(this));
    m_onlineHeading = sectionHeading(this, QStringLiteral("settings-online-heading"));
    column->addWidget(m_onlineHeading);
    const SettingsSwitch online = addSwitch(column, this, QStringLiteral("settings-show-online"));
    m_showOnline = online.box;
    m_showOnlineSubtitle = online.subtitle;
    m_presenceNote = settingsLine(this, QStringLiteral("settings-presence-note"), TextTone::warning);
    column->addWidget(m_presenceNote);
    // The shell checks the presence sync on every change of the settings, so the saved wish
    // reaches the service (or the note says why not) right after `update`.
    connect(m_showOnline, &QCheckBox::toggled, this, [this](bool on) {
        if (on == m_settings.showOnline)
            return;
        AppSettings::Changes changes;
        changes.showOnline = on;
        auto updating = m_settings.update(changes);
        startDetached(std::move(updating));
    });

    column->addSpacing(8);
    column->addWidget(divider(this));
    m_chatHeading = sectionHeading(this, QStringLiteral("settings-chat-heading"));
    column->addWidget(m_chatHeading);
    const SettingsSwitch chat = addSwitch(column, this, QStringLiteral("settings-keep-chat"));
    m_keepChat = chat.box;
    m_keepChatSubtitle = chat.subtitle;
    m_chatRow = addFolderRow(column, QStringLiteral("settings-chat-folder"), false);
    connect(m_keepChat, &QCheckBox::toggled, this, [this](bool on) {
        if (on == m_settings.keepChat)
            return;
        AppSettings::Changes changes;
        changes.keepChat = on;
        auto updating = m_settings.update(changes);
        startDetached(std::move(updating));
    });

    // Either source may change what is shown: the presence sync decides the note, the settings
    // decide the switches and folders.
    connect(&presence, &PresenceSync::changed, this, &PrivacySettingsPanel::refresh);
    connect(&settings, &AppSettings::changed, this, &PrivacySettingsPanel::refresh);
    // The first `refresh` fills the panel without waiting for the default folders; `loadDefaults`
    // calls it again once they are known.
    refresh();
    startDetached(loadDefaults());
}

// Builds the same row for both folders; `capture` tells the two apart and is copied into the click
// handlers. The object names grow from `key`: "settings-chat-folder" gives
// "settings-chat-folder-path", "-choose" and "-default".
PrivacySettingsPanel::FolderRow PrivacySettingsPanel::addFolderRow(QVBoxLayout* column, const QString& key,
                                                                   bool capture)
{
    FolderRow row;
    auto* holder = new QWidget(this);
    holder->setObjectName(key);
    auto* line = new QHBoxLayout(holder);
    line->setContentsMargins(26, 0, 0, 0);
    row.path = settingsLine(holder, key + QStringLiteral("-path"), TextTone::normal, true);
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    row.path->setFont(mono);
    row.path->setMaximumWidth(520);
    row.path->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row.choose = settingsButton(holder, key + QStringLiteral("-choose"), QStringLiteral("outlined"));
    row.useDefault = settingsButton(holder, key + QStringLiteral("-default"), QStringLiteral("text"));
    // The path takes the room it needs up to its limit; what is left stays after the buttons.
    line->addWidget(row.path, 1);
    line->addWidget(row.choose);
    line->addWidget(row.useDefault);
    line->addStretch(1);
    column->addWidget(holder);
    // Both handlers start a coroutine and return, so the window keeps responding while the picker
    // is open or the settings are saved.
    connect(row.choose, &QPushButton::clicked, this, [this, capture] { startDetached(choose(capture)); });
    connect(row.useDefault, &QPushButton::clicked, this, [this, capture] { startDetached(useDefault(capture)); });
    return row;
}

void PrivacySettingsPanel::fillRow(FolderRow& row, const std::optional<QString>& chosen,
                                   const std::optional<QString>& fallback)
{
    row.path->setText(folderRowText(chosen, fallback));
    row.choose->setText(trText(QStringLiteral("Choose folder")));
    row.useDefault->setText(trText(QStringLiteral("Use the default")));
    // Going back to the default makes sense only while a folder of the user's own is set, so the
    // button is hidden otherwise.
    row.useDefault->setVisible(chosen.has_value());
}

void PrivacySettingsPanel::refresh()
{
    m_title->setText(trText(QStringLiteral("Security & privacy")));
    m_screenshotsHeading->setText(trText(QStringLiteral("Screenshots & recording")));
    m_screenshots->setText(trText(QStringLiteral("Screenshot button in my session toolbar")));
    m_screenshotsSubtitle->setText(trText(QStringLiteral(
        "Your own button when you view another desk: it saves a PNG of the remote screen to this folder. It does not "
        "stop a desk that views this one from taking screenshots.")));
    {
        // Without the blocker, setting the box would send `toggled` and run the handler that
        // writes the setting. The braces end the block right after the change, so later clicks are
        // heard again.
        const QSignalBlocker quiet(m_screenshots);
        m_screenshots->setChecked(m_settings.screenshots);
    }
    // `m_captureDefault` has no value until `loadDefaults` has finished, and the row must cope
    // with that.
    fillRow(m_captureRow, m_settings.captureFolder, m_captureDefault);
    m_recordingNote->setText(trText(QStringLiteral(
        "Recording sessions is not available in the Farolivent app yet (its video engine cannot record on Windows, "
        "macOS or Linux). The web console can record a session; a host on the current Farolivent is told while it "
        "does, desktop apps 1.0.2 and earlier are not.")));

    m_onlineHeading->setText(trText(QStringLiteral("Online status")));
    m_showOnline->setText(trText(QStringLiteral("Show this desk as online to others")));
    m_showOnlineSubtitle->setText(trText(QStringLiteral(
        "Desks you have had a session with, and your account's other desks, see in their Devices list whether this "
        "desk is online. Off: they see no status there; your account's own list of its devices still shows it. "
        "Requests by ID still reach you.")));
    {
        const QSignalBlocker quiet(m_showOnline);
        m_showOnline->setChecked(m_settings.showOnline);
    }
    // An empty note means there is nothing to report; it skips the translation, and the label is
    // hidden so that it takes no room.
    const QString note = m_presence ? presenceNote(m_presence->state()) : QString();
    m_presenceNote->setText(note.isEmpty() ? QString() : trText(note));
    m_presenceNote->setVisible(!note.isEmpty());

    m_chatHeading->setText(trText(QStringLiteral("Chat history")));
    m_keepChat->setText(trText(QStringLiteral("Keep chat history")));
    m_keepChatSubtitle->setText(trText(QStringLiteral(
        "Off: a session's chat is gone when the session closes. On: each session's chat is written, as it happens, to "
        "a text file in this folder (never sent to the service):")));
    {
        const QSignalBlocker quiet(m_keepChat);
        m_keepChat->setChecked(m_settings.keepChat);
    }
    fillRow(m_chatRow, m_settings.chatFolder, m_chatDefault);
    repaintTones(this);
}

QCoro::Task<void> PrivacySettingsPanel::loadDefaults()
{
    QPointer<PrivacySettingsPanel> self(this);
    try {
        auto capturing = defaultCaptureFolder();
        const QString capture = co_await std::move(capturing);
        auto chatting = defaultChatFolder();
        const QString chat = co_await std::move(chatting);
        // Nothing of the panel is touched before this check. Both members are assigned after both
        // lookups, so if the second one fails, the first result is dropped too and neither default
        // is shown.
        if (!self)
            co_return;
        m_captureDefault = capture;
        m_chatDefault = chat;
        refresh();
    } catch (...) {
        // Both stay unknown ("…").
    }
}

QCoro::Task<void> PrivacySettingsPanel::choose(bool capture)
{
    QPointer<PrivacySettingsPanel> self(this);
    const std::optional<QString> configured = capture ? m_settings.captureFolder : m_settings.chatFolder;
    const std::optional<QString> fallback = capture ? m_captureDefault : m_chatDefault;
    // The picker opens at the user's own folder if one is set, else at the default, else with an
    // empty start. With folder B chosen and default A, it starts at B.
    const QString start = configured.value_or(fallback.value_or(QString()));
    std::optional<QString> chosen;
    try {
        auto picking = m_picker(this, start);
        chosen = co_await std::move(picking);
    } catch (...) {
        chosen.reset(); // a failing picker counts as no choice
    }
    // The panel may have been destroyed while the picker was open, so `self` comes first; a
    // cancelled picker or an empty path leaves the setting untouched.
    if (!self || !chosen || chosen->isEmpty())
        co_return;
    AppSettings::Changes changes;
    // One field is filled in, so the update names just the folder of the row that was clicked.
    if (capture)
        changes.captureFolder = *chosen;
    else
        changes.chatFolder = *chosen;
    auto updating = m_settings.update(changes);
    co_await std::move(updating);
    if (self)
        refresh();
}

QCoro::Task<void> PrivacySettingsPanel::useDefault(bool capture)
{
    QPointer<PrivacySettingsPanel> self(this);
    AppSettings::Changes changes;
    // Clearing has a flag of its own, apart from the field that `choose` fills with a path. Once
    // the setting has no value, `fillRow` hides this button.
    if (capture)
        changes.clearCaptureFolder = true;
    else
        changes.clearChatFolder = true;
    auto updating = m_settings.update(changes);
    // The row is drawn again after the update has finished, and only if the panel outlived the
    // wait.
    co_await std::move(updating);
    if (self)
        refresh();
}

} // namespace fv
