/*
 * Builds a column of cards in the constructor and keeps it current through `refresh`, which runs
 * on signals from the shell, the hub and the account state, reads the hub anew and passes the call
 * on to the panels. Edits go the other way, from a control's signal straight to the hub, and the
 * next refresh shows what the hub then holds. The desk name is the exception: a draft stands
 * between the field and the hub, and a refresh leaves the field alone while the draft exists.
 * Renaming and signing out are coroutines, so they check that the page still exists after each
 * wait before touching it.
 */
#include "ui/settings/settings_page.h"
#include "ui/settings/unattended_policy_panel.h"

#include "desk/app_settings.h"
#include "desk/desk.h"
#include "media/audio_capture_guard.h"
#include "platform/async.h"
#include "platform/errors.h"
#include "service/api_error.h"
#include "service/device_identity.h"
#include "text/desk_ids.h"
#include "text/i18n.h"
#include "ui/account/web_origin_field.h"
#include "ui/controls/dialog_result.h"
#include "ui/session/inactivity_setting.h"
#include "ui/settings/account_panel.h"
#include "ui/settings/general_settings_panel.h"
#include "ui/settings/privacy_settings_panel.h"
#include "ui/settings/settings_controls.h"
#include "ui/settings/settings_rules.h"
#include "ui/settings/unattended_settings.h"
#include "ui/shell/desk_shell.h"
#include "ui/shell/page_frame.h"
#include "ui/shell/update_banner.h"

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace fv {

SettingsPage::SettingsPage(DeskShell& shell, QWidget* parent) : QWidget(parent), m_shell(shell)
{
    setObjectName(QStringLiteral("settings-page"));
    Desk& hub = shell.hub();
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);

    // The callback may be called when the page is already gone, so it holds a guarded pointer
    // instead of `this`.
    QPointer<SettingsPage> self(this);
    m_account = new AccountPanel(hub, [self] {
        if (self)
            startDetached(self->confirmSignOut());
    });
    m_accountCard = addPanel(m_account);
    // An empty holder, added now to fix its place below the account card; `setWakeOnLanSettings`
    // fills it later, and until then `refresh` keeps its card hidden.
    auto* wake = new QWidget;
    wake->setObjectName(QStringLiteral("settings-wake-on-lan"));
    m_wakeSlot = new QVBoxLayout(wake);
    m_wakeSlot->setContentsMargins(0, 0, 0, 0);
    m_wakeCard = addPanel(wake);
    addPanel(buildThisDesk());
    addPanel(buildCapabilities());
    auto* inactivity = new InactivitySetting(hub, [shell = &shell](const QString& text) { shell->snack(text); });
    inactivity->setObjectName(QStringLiteral("settings-inactivity"));
    addPanel(inactivity);
    // The policy's controls exist only where this desk may host unattended sessions.
    m_unattended = new UnattendedSettings(hub, hub.unattendedSupported() ? new UnattendedPolicyPanel(hub) : nullptr);
    addPanel(m_unattended);
    m_general = new GeneralSettingsPanel(shell.settings());
    addPanel(m_general);
    m_privacy = new PrivacySettingsPanel(shell.settings(), shell.presenceSync());
    addPanel(m_privacy);

    // Reaches only the menus that exist at this moment, so it has to come after the panels are
    // added.
    wheelNeedsFocus(this);
    connect(&shell, &DeskShell::rebuilt, this, &SettingsPage::refresh);
    connect(&hub, &Desk::changed, this, &SettingsPage::refresh);
    connect(&hub.accountState(), &AccountState::changed, this, &SettingsPage::refresh);
    // Comes last because it uses the panels and labels made above; it also gives the labels their
    // first texts.
    refresh();
}

// Returns the card around `content`, not `content` itself, so that a caller can hide the whole
// card with its frame.
QWidget* SettingsPage::addPanel(QWidget* content)
{
    QWidget* holder = PageFrame::panel(content, this);
    m_column->addWidget(holder);
    return holder;
}

// Replaces whatever the slot holds. Null just empties it, and the refresh at the end then hides
// the card, since the slot's count is 0.
void SettingsPage::setWakeOnLanSettings(QWidget* widget)
{
    // `takeAt` hands over the layout item, which does not own its widget, so both must be disposed
    // of. The widget goes through `deleteLater` because one of its own signals may still be
    // running.
    while (QLayoutItem* item = m_wakeSlot->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    if (widget)
        m_wakeSlot->addWidget(widget);
    refresh();
}

// Goes from each card to its direct child named `panel` and lists that one's direct children.
// `isHidden` tells whether a widget was hidden itself, not whether it is on screen, so the answer
// also holds while the page is not shown.
QStringList SettingsPage::shownPanels() const
{
    QStringList names;
    for (int i = 0; i < m_column->count(); ++i) {
        QWidget* holder = m_column->itemAt(i)->widget();
        if (!holder || holder->isHidden())
            continue;
        auto* card = holder->findChild<QWidget*>(QStringLiteral("panel"), Qt::FindDirectChildrenOnly);
        const auto children = card ? card->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)
                                   : QList<QWidget*>{};
        for (QWidget* child : children)
            if (!child->isHidden())
                names << child->objectName();
    }
    return names;
}

void SettingsPage::refresh()
{
    Desk& hub = m_shell.hub();
    const bool accounts = hub.accountState().accountsOn();
    m_accountCard->setVisible(accounts);
    // Needs both conditions: with accounts on but nothing in the slot, an empty frame would be
    // left in the column.
    m_wakeCard->setVisible(accounts && m_wakeSlot->count() > 0);
    m_account->refresh();
    refreshThisDesk();
    refreshCapabilities();
    m_unattended->refresh();
    m_general->refresh();
    m_privacy->refresh();
}

// ---- This desk

QWidget* SettingsPage::buildThisDesk()
{
    Desk& hub = m_shell.hub();
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("settings-this-desk"));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    m_thisDeskTitle = settingsHeading(panel, QStringLiteral("this-desk-title"));
    column->addWidget(m_thisDeskTitle);

    m_nameLabel = settingsLine(panel, QStringLiteral("desk-name-label"));
    m_name = new QLineEdit(hub.name(), panel);
    m_name->setObjectName(QStringLiteral("desk-name"));
    m_name->setMaxLength(80);
    m_nameLabel->setBuddy(m_name);
    m_nameHelper = settingsLine(panel, QStringLiteral("desk-name-helper"), TextTone::muted);
    m_nameError = settingsLine(panel, QStringLiteral("desk-name-error"), TextTone::danger);
    m_saveName = settingsButton(panel, QStringLiteral("save-desk-name"));
    column->addWidget(m_nameLabel);
    column->addWidget(m_name);
    column->addWidget(m_nameHelper);
    column->addWidget(m_nameError);
    column->addWidget(m_saveName, 0, Qt::AlignLeft);
    // `textEdited` fires for typing but not for `setText`, so a refresh that writes the hub's name
    // into the field does not start a draft.
    connect(m_name, &QLineEdit::textEdited, this, &SettingsPage::nameEdited);
    connect(m_name, &QLineEdit::returnPressed, this, [this] { startDetached(saveName()); });
    connect(m_saveName, &QPushButton::clicked, this, [this] { startDetached(saveName()); });
    column->addSpacing(12);

    m_serverLabel = settingsLine(panel, QStringLiteral("control-server-label"));
    m_server = new QLineEdit(hub.serviceEndpoint(), panel);
    m_server->setObjectName(QStringLiteral("control-server"));
    m_server->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    m_serverLabel->setBuddy(m_server);
    m_serverHelper = settingsLine(panel, QStringLiteral("control-server-helper"), TextTone::muted);
    column->addWidget(m_serverLabel);
    column->addWidget(m_server);
    column->addWidget(m_serverHelper);
    // Passed to the hub with each keystroke; there is no draft and no save step as there is for
    // the name.
    connect(m_server, &QLineEdit::textEdited, this, [this](const QString& text) { m_shell.hub().setEndpoint(text); });
    column->addSpacing(12);

    m_webOrigin = new WebOriginField(hub.accountState(), panel);
    column->addWidget(m_webOrigin);
    m_credentials = settingsLine(panel, QStringLiteral("credentials-line"), TextTone::muted);
    column->addWidget(m_credentials);
    column->addSpacing(12);
    m_fingerprintLabel = settingsLine(panel, QStringLiteral("identity-fingerprint-label"));
    m_fingerprint = settingsLine(panel, QStringLiteral("identity-fingerprint"), TextTone::muted, true);
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    m_fingerprint->setFont(mono);
    column->addWidget(m_fingerprintLabel);
    column->addWidget(m_fingerprint);
    column->addSpacing(12);

    const SettingsSwitch relay = addSwitch(column, panel, QStringLiteral("relay-only"));
    m_relayOnly = relay.box;
    m_relayOnlySubtitle = relay.subtitle;
    // Only a real difference is written, so a toggle that merely mirrors the hub's value does not
    // go back to it.
    connect(m_relayOnly, &QCheckBox::toggled, this, [this](bool on) {
        if (on != m_shell.hub().relayOnlyChosen())
            m_shell.hub().setRelayOnly(on);
    });
    column->addWidget(new AutoUpdateSwitch(hub, panel));
    return panel;
}

// Takes each edit of the name field. The draft is stored first, because `refreshThisDesk` judges
// the error line and the save button by it. Online, or with a name that `nameError` objects to,
// nothing is sent from here.
void SettingsPage::nameEdited(const QString& text)
{
    m_draft = text;
    m_saveError.clear();
    Desk& hub = m_shell.hub();
    if (!hub.link().isOnline() && !nameError(text)) {
        // Offline the typed name is the desk's name at once; it reaches the service with the
        // next registration.
        auto renaming = hub.identity().rename(text);
        // Nothing waits for this rename, so its failure goes to the handler given here.
        startDetached(std::move(renaming), reportDetachedFailure(QStringLiteral("Renaming the desk offline")));
    }
    refreshThisDesk();
}

QCoro::Task<void> SettingsPage::saveName()
{
    Desk& hub = m_shell.hub();
    // Return in the name field leads here even when the save button is hidden or disabled, so the
    // conditions are checked again. `m_saving` keeps a second Return from starting another rename
    // while the first is under way.
    if (!hub.link().isOnline() || !m_draft || nameError(*m_draft) || m_saving)
        co_return;
    // The page may be destroyed during the wait below; `this` and its members may be used
    // afterwards only if `self` is still set.
    QPointer<SettingsPage> self(this);
    // Set before the refresh, which then disables the button and gives it the text "Saving…".
    m_saving = true;
    refreshThisDesk();
    try {
        auto renaming = hub.identity().rename(*m_draft);
        co_await std::move(renaming);
        if (self) {
            // With the draft gone, the field follows the hub's name again and the save button
            // disappears.
            m_draft.reset();
            m_saveError.clear();
            m_name->setText(m_shell.hub().name());
            m_shell.snack(QStringLiteral("Desk name updated."));
        }
    } catch (...) {
        if (self)
            m_saveError = userMessage(std::current_exception());
    }
    if (!self)
        co_return;
    // Reached after success and failure alike. The flag is cleared before the refresh, otherwise
    // the button would stay disabled at "Saving…".
    m_saving = false;
    refreshThisDesk();
}

// Writes the hub's state into the controls of the This desk panel. It runs on every signal that
// refreshes the page and on every edit of the name, so it must not disturb text that the user is
// typing.
void SettingsPage::refreshThisDesk()
{
    Desk& hub = m_shell.hub();
    const bool online = hub.link().isOnline();
    m_thisDeskTitle->setText(trText(QStringLiteral("This desk")));

    m_nameLabel->setText(QStringLiteral("Desk name"));
    // A draft, even an empty one, blocks this, so typed text is not overwritten by a refresh.
    if (!m_draft && m_name->text() != hub.name())
        m_name->setText(hub.name());
    m_nameHelper->setText(deskNameHelper(online));
    const QString error = m_draft ? nameError(*m_draft).value_or(QString()) : m_saveError;
    m_nameError->setText(error);
    m_nameError->setVisible(!error.isEmpty());
    // Compared without outer spaces: with the desk named "Studio", a draft of "Studio " is no
    // change and the save button stays hidden.
    const bool changed = m_draft && m_draft->trimmed() != hub.name();
    m_saveName->setVisible(online && changed);
    m_saveName->setText(m_saving ? QStringLiteral("Saving…") : QStringLiteral("Save name"));
    m_saveName->setEnabled(m_draft && !nameError(*m_draft) && !m_saving);

    m_serverLabel->setText(trText(QStringLiteral("Control server")));
    // While the field has the focus its text is left alone, since rewriting it would move the
    // cursor under the user's hands.
    if (!m_server->hasFocus() && m_server->text() != hub.serviceEndpoint())
        m_server->setText(hub.serviceEndpoint());
    m_server->setEnabled(!online);
    m_serverHelper->setText(online ? QStringLiteral("Go offline to change the control server.")
                                   : QStringLiteral("HTTPS required; localhost HTTP allowed for development"));
    m_webOrigin->setVisible(hub.accountState().accountsOn());
    m_webOrigin->refresh();
    m_credentials->setText(QStringLiteral("Device credentials are stored using platform secure storage."));

    m_fingerprintLabel->setText(QStringLiteral("This device's identity fingerprint"));
    const auto identity = hub.deviceIdentity();
    // The first that applies wins: the fingerprint, then the reason why there is no identity, then
    // the placeholder.
    m_fingerprint->setText(identity                             ? identity->fingerprint()
                               : !hub.identityError().isEmpty() ? hub.identityError()
                                                                : QStringLiteral("Not generated yet"));

    m_relayOnly->setText(trText(QStringLiteral("Relay-only connections (testing)")));
    m_relayOnlySubtitle->setText(QStringLiteral("Forces media through the service's TURN relay and fails if none is "
                                                "configured. Off: direct first, relay fallback."));
    {
        // Blocks `toggled` while the box is set to the hub's value, so that showing the state does
        // not count as a choice by the user. The braces end the block right after.
        const QSignalBlocker quiet(m_relayOnly);
        m_relayOnly->setChecked(hub.relayOnlyChosen());
    }
    // Only while no session is accepted: a pending request may still change it.
    m_relayOnly->setEnabled(!hub.session() || hub.pending());
    // Style sheets keep the colours they were built with, so after a theme change the toned lines
    // under this panel have to be painted again.
    repaintTones(m_thisDeskTitle->parentWidget());
}

// ---- Capabilities

QWidget* SettingsPage::buildCapabilities()
{
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("settings-capabilities"));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    m_capabilitiesTitle = settingsHeading(panel, QStringLiteral("capabilities-title"));
    column->addWidget(m_capabilitiesTitle);
    // Stays empty here; `refreshCapabilities` creates the labels once the lines are known.
    m_capabilityLines = new QVBoxLayout;
    column->addLayout(m_capabilityLines);
    return panel;
}

void SettingsPage::refreshCapabilities()
{
    Desk& hub = m_shell.hub();
    m_capabilitiesTitle->setText(trText(QStringLiteral("Platform capabilities")));
    // The reason is asked for only when sound cannot be shared; otherwise an empty text is passed.
    const std::vector<CapabilityLine> lines = capabilityLines(
        {hub.localInputAvailable(), hub.inputStatus(), hub.soundShareable(),
         hub.soundShareable() ? QString() : AudioCaptureGuard::unavailableReason(), hub.unattendedSupported()});
    QWidget* panel = m_capabilitiesTitle->parentWidget();
    // The labels stay; only their number, texts and tones change.
    while (m_capabilityLines->count() > int(lines.size())) {
        // Taken from the end so that the remaining labels keep their places: with five labels and
        // three lines, indexes 4 and 3 go and 0 to 2 stay. The item does not own its label, so
        // both are deleted.
        QLayoutItem* item = m_capabilityLines->takeAt(m_capabilityLines->count() - 1);
        delete item->widget();
        delete item;
    }
    while (m_capabilityLines->count() < int(lines.size()))
        m_capabilityLines->addWidget(settingsLine(panel, QStringLiteral("capability-line")));
    for (int i = 0; i < int(lines.size()); ++i) {
        // The cast relies on this layout holding nothing but labels from `settingsLine`; adding
        // another kind of widget to it would break this loop.
        auto* label = static_cast<QLabel*>(m_capabilityLines->itemAt(i)->widget());
        label->setText(lines[size_t(i)].text);
        // Painted on every refresh, because a kept label may now show a line of another tone and
        // the palette may have changed. Any tone other than muted or warning becomes normal.
        paintTone(label,
                  lines[size_t(i)].tone == CapabilityLine::Tone::muted         ? TextTone::muted
                      : lines[size_t(i)].tone == CapabilityLine::Tone::warning ? TextTone::warning
                                                                               : TextTone::normal);
    }
}

// ---- Sign-out

QCoro::Task<void> SettingsPage::confirmSignOut()
{
    QPointer<SettingsPage> self(this);
    Desk& hub = m_shell.hub();
    // Read before the dialog opens, so its text names the peer of the session at that moment;
    // without a session there is no name to pass.
    const std::optional<QString> peer = hub.session() ? std::optional<QString>(hub.peerName()) : std::nullopt;

    // The parent is the window, not the page, so the dialog can outlive the page; that is why
    // `self` is checked after the answer.
    auto* dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("sign-out-dialog"));
    dialog->setWindowTitle(QStringLiteral("Sign out of Farolivent?"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    auto* column = new QVBoxLayout(dialog);
    auto* title = settingsHeading(dialog, QStringLiteral("sign-out-title"));
    title->setText(QStringLiteral("Sign out of Farolivent?"));
    auto* text = settingsLine(dialog, QStringLiteral("sign-out-text"));
    text->setText(signOutQuestion(peer));
    text->setMinimumWidth(360);
    column->addWidget(title);
    column->addWidget(text);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* cancel = settingsButton(dialog, QStringLiteral("cancel-sign-out"), QStringLiteral("text"));
    cancel->setText(QStringLiteral("Cancel"));
    auto* confirm = settingsButton(dialog, QStringLiteral("confirm-sign-out"));
    confirm->setText(QStringLiteral("Sign out"));
    actions->addWidget(cancel);
    actions->addWidget(confirm);
    column->addLayout(actions);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    // Enter presses the focused button, so pressing it as soon as the dialog opens cancels instead
    // of signing out.
    cancel->setFocus();

    // `open` returns at once, so the answer comes through the awaited result and the event loop
    // keeps running meanwhile.
    auto answering = dialogResult(dialog, [dialog] { dialog->open(); });
    const int answer = co_await std::move(answering);
    // Ends without signing out unless the answer was "Sign out" and the page still exists;
    // `m_shell` below may be read only in that case.
    if (answer != QDialog::Accepted || !self)
        co_return;
    // Taken before the second wait, since the page and with it `m_shell` may be gone afterwards.
    // The error path uses only this local pointer and shows nothing when the shell is gone too.
    QPointer<DeskShell> shell(&m_shell);
    try {
        auto signingOut = hub.accountState().signOut();
        co_await std::move(signingOut);
    } catch (...) {
        if (shell)
            shell->snack(shell->hub().accountState().signInErrorText(std::current_exception()));
    }
}

} // namespace fv
