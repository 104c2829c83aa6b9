/*
 * Shows the stored policy for unattended access and turns each control into a change of that
 * policy. A click goes through run, which allows one change at a time, disables the controls,
 * awaits the change and shows its failure. The widgets hold no policy of their own: refresh copies
 * everything from the hosting object, and it runs at each change signal as well as before and
 * after each change. The screen list is filled separately by refreshScreens, which asks the input
 * helper for its displays and then lets refresh select the stored one.
 */
#include "ui/settings/unattended_policy_panel.h"

#include "desk/desk.h"
#include "desk/unattended_hosting.h"
#include "desk/unattended_secrets.h"
#include "media/input_helper_client.h"
#include "platform/async.h"
#include "platform/errors.h"
#include "service/api_error.h"
#include "session/session.h"
#include "text/i18n.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace fv {

namespace {

QLabel* wrapped(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace

// Builds the widgets first and connects them afterwards, then fills them from the policy.
// Everything that needs support for unattended access sits inside m_controls, so refresh can hide
// it all at once; the reason line and the error line stay outside.
UnattendedPolicyPanel::UnattendedPolicyPanel(Desk& desk, QWidget* parent) : QWidget(parent), m_desk(desk)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_unavailable = wrapped(QString(), this);
    m_unavailable->setObjectName(QStringLiteral("unattended-unavailable"));
    column->addWidget(m_unavailable);
    m_controls = new QWidget(this);
    column->addWidget(m_controls);
    auto* body = new QVBoxLayout(m_controls);
    body->setContentsMargins(0, 0, 0, 0);

    m_enabled = new QCheckBox(trText(QStringLiteral("Allow unattended access")), m_controls);
    m_enabled->setObjectName(QStringLiteral("unattended-enabled"));
    body->addWidget(m_enabled);
    m_paused = new QCheckBox(trText(QStringLiteral("Pause unattended access")), m_controls);
    m_paused->setObjectName(QStringLiteral("unattended-paused"));
    body->addWidget(m_paused);

    // The password.
    m_passwordState = wrapped(QString(), m_controls);
    body->addWidget(m_passwordState);
    auto* passwordRow = new QHBoxLayout;
    m_password = new QLineEdit(m_controls);
    m_password->setObjectName(QStringLiteral("unattended-password"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setMaxLength(1024);
    m_password->setPlaceholderText(trText(QStringLiteral("New unattended password")));
    passwordRow->addWidget(m_password, 1);
    m_setPassword = new QPushButton(trText(QStringLiteral("Set password")), m_controls);
    m_setPassword->setObjectName(QStringLiteral("unattended-set-password"));
    passwordRow->addWidget(m_setPassword);
    m_removePassword = new QPushButton(trText(QStringLiteral("Remove password")), m_controls);
    m_removePassword->setObjectName(QStringLiteral("unattended-remove-password"));
    passwordRow->addWidget(m_removePassword);
    body->addLayout(passwordRow);

    // The authenticator.
    m_authenticatorState = wrapped(QString(), m_controls);
    body->addWidget(m_authenticatorState);
    auto* authenticatorRow = new QHBoxLayout;
    m_setUpAuthenticator = new QPushButton(trText(QStringLiteral("Set up authenticator")), m_controls);
    m_setUpAuthenticator->setObjectName(QStringLiteral("unattended-set-up-authenticator"));
    authenticatorRow->addWidget(m_setUpAuthenticator);
    m_removeAuthenticator = new QPushButton(trText(QStringLiteral("Remove authenticator")), m_controls);
    m_removeAuthenticator->setObjectName(QStringLiteral("unattended-remove-authenticator"));
    authenticatorRow->addWidget(m_removeAuthenticator);
    authenticatorRow->addStretch(1);
    body->addLayout(authenticatorRow);
    // The set-up block has its own container because it is shown only while an authenticator
    // secret waits for its first correct code.
    m_setUp = new QWidget(m_controls);
    auto* setUp = new QVBoxLayout(m_setUp);
    setUp->setContentsMargins(0, 0, 0, 0);
    setUp->addWidget(wrapped(
        trText(QStringLiteral("Add this key to your authenticator app, then enter the code it shows.")), m_setUp));
    m_secret = new QLabel(m_setUp);
    m_secret->setObjectName(QStringLiteral("unattended-secret"));
    // Selectable text lets the user copy the key instead of typing it.
    m_secret->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setUp->addWidget(m_secret);
    m_link = wrapped(QString(), m_setUp);
    m_link->setObjectName(QStringLiteral("unattended-otpauth"));
    m_link->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setUp->addWidget(m_link);
    auto* codeRow = new QHBoxLayout;
    m_code = new QLineEdit(m_setUp);
    m_code->setObjectName(QStringLiteral("unattended-code"));
    m_code->setMaxLength(6);
    m_code->setPlaceholderText(QStringLiteral("123456"));
    codeRow->addWidget(m_code);
    m_confirmCode = new QPushButton(trText(QStringLiteral("Confirm code")), m_setUp);
    m_confirmCode->setObjectName(QStringLiteral("unattended-confirm-code"));
    codeRow->addWidget(m_confirmCode);
    auto* cancel = new QPushButton(trText(QStringLiteral("Cancel")), m_setUp);
    codeRow->addWidget(cancel);
    codeRow->addStretch(1);
    setUp->addLayout(codeRow);
    body->addWidget(m_setUp);

    // Trusted devices.
    body->addWidget(wrapped(trText(QStringLiteral("Trusted devices")), m_controls));
    auto* devices = new QWidget(m_controls);
    // Only the layout is kept as a member, since refresh empties and refills it with one row for
    // each trusted device.
    m_devices = new QVBoxLayout(devices);
    m_devices->setContentsMargins(0, 0, 0, 0);
    body->addWidget(devices);

    // The screen.
    auto* screenRow = new QHBoxLayout;
    screenRow->addWidget(wrapped(trText(QStringLiteral("Screen shared in unattended sessions")), m_controls), 1);
    m_screen = new QComboBox(m_controls);
    m_screen->setObjectName(QStringLiteral("unattended-screen"));
    screenRow->addWidget(m_screen);
    body->addLayout(screenRow);

    m_error = wrapped(QString(), this);
    m_error->setObjectName(QStringLiteral("unattended-error"));
    m_error->setForegroundRole(QPalette::BrightText);
    column->addWidget(m_error);

    UnattendedHosting& hosting = m_desk.unattendedHosting();
    // Listens to clicked, which Qt emits for the user's action but not for setChecked. Refresh can
    // therefore write the policy back into the boxes without starting another change.
    connect(m_enabled, &QCheckBox::clicked, this,
            [this](bool on) { run([this, on] { return m_desk.unattendedHosting().setEnabled(on); }); });
    connect(m_paused, &QCheckBox::clicked, this,
            [this](bool on) { run([this, on] { return m_desk.unattendedHosting().setPaused(on); }); });
    connect(m_setPassword, &QPushButton::clicked, this, [this] {
        const QString password = m_password->text();
        // An empty field is refused here, before run, so no change is started and the policy stays
        // as it was.
        if (password.isEmpty()) {
            showError(trText(QStringLiteral("Enter the password")));
            return;
        }
        // The field is emptied before saving starts, so the password does not stay in the widget.
        // After a failed save it has to be typed again.
        m_password->clear();
        run([this, password] { return m_desk.unattendedHosting().setPassword(password); });
    });
    connect(m_removePassword, &QPushButton::clicked, this,
            [this] { run([this] { return m_desk.unattendedHosting().removePassword(); }); });
    // The set-up block is not opened here: refresh shows it as soon as the hosting object has a
    // pending secret. The code field is cleared so that digits from an earlier attempt are not
    // confirmed against the new secret.
    connect(m_setUpAuthenticator, &QPushButton::clicked, this, [this] {
        m_desk.unattendedHosting().startAuthenticator();
        m_code->clear();
    });
    connect(cancel, &QPushButton::clicked, this, [this] { m_desk.unattendedHosting().cancelAuthenticator(); });
    connect(m_confirmCode, &QPushButton::clicked, this, [this] {
        const QString code = m_code->text();
        // This closure is itself a coroutine and reads its captured code, so the closure must live
        // until it ends; run keeps it in its own coroutine frame. After the wait it touches no
        // member, as the panel may be gone by then.
        run([this, code]() -> QCoro::Task<void> {
            auto confirming = m_desk.unattendedHosting().confirmAuthenticator(code);
            const bool kept = co_await std::move(confirming);
            // A wrong code comes back as false, not as an exception. Throwing here sends it
            // through the same catch in run as any other failure, so it appears in the error line.
            if (!kept)
                throw StateError(
                    QStringLiteral("That code does not match. Check the time on your phone and try the newest code."));
        });
    });
    connect(m_removeAuthenticator, &QPushButton::clicked, this,
            [this] { run([this] { return m_desk.unattendedHosting().removeAuthenticator(); }); });
    connect(m_screen, &QComboBox::activated, this, [this](int index) {
        const QVariant data = m_screen->itemData(index);
        // The primary screen is the entry with null data and becomes an empty optional. Any other
        // entry carries the monitor name that is stored in the policy.
        const std::optional<QString> monitor = data.isNull() ? std::nullopt : std::optional<QString>(data.toString());
        run([this, monitor] { return m_desk.unattendedHosting().setMonitor(monitor); });
    });
    // Both signals are needed: the hosting object reports policy and authenticator changes, while
    // the desk supplies other things shown here, such as its name in the authenticator link.
    connect(&hosting, &UnattendedHosting::changed, this, &UnattendedPolicyPanel::refresh);
    connect(&m_desk, &Desk::changed, this, &UnattendedPolicyPanel::refresh);
    refresh();
    refreshScreens();
}

// An empty text hides the line, so this both shows and clears an error.
void UnattendedPolicyPanel::showError(const QString& text)
{
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
}

// Runs one policy change and reports its result. A call made while another change runs is dropped,
// not queued. The refresh after m_busy is set disables the controls, and the boxes go back to the
// stored policy until the change has been saved.
void UnattendedPolicyPanel::run(std::function<QCoro::Task<void>()> change)
{
    if (m_busy)
        return;
    m_busy = true;
    showError(QString());
    refresh();
    // The change may outlast the panel, so the coroutine holds a guarded pointer and checks it
    // after the wait.
    QPointer<UnattendedPolicyPanel> self(this);
    startDetached(
        [](QPointer<UnattendedPolicyPanel> self, std::function<QCoro::Task<void>()> change) -> QCoro::Task<void> {
            QString failure;
            try {
                auto changing = change();
                co_await std::move(changing);
            } catch (...) {
                failure = userMessage(std::current_exception());
            }
            if (!self)
                co_return;
            // Busy must be cleared before refresh, which would otherwise leave the controls
            // disabled. On success the failure text is empty and clears the error line.
            self->m_busy = false;
            self->showError(failure);
            self->refresh();
        }(self, std::move(change)));
}

// Brings every widget in line with the current policy. It may run at any time, also in the middle
// of a change, so it starts no change itself and only reads from the hosting object.
void UnattendedPolicyPanel::refresh()
{
    const bool supported = m_desk.unattendedSupported();
    m_unavailable->setVisible(!supported);
    m_unavailable->setText(trText(QStringLiteral("Unavailable: ")) + Desk::unattendedUnavailableReason());
    m_controls->setVisible(supported);
    if (!supported)
        return;
    const UnattendedHosting& hosting = m_desk.unattendedHosting();
    const UnattendedPolicy& policy = hosting.policy();
    // Changes are allowed only on a policy that was really read. Otherwise an edit could start
    // from default values in place of the user's stored settings.
    const bool usable = hosting.policyLoaded() && !hosting.policyReadFailed() && !m_busy;
    // The read failure is shown only when no other error is, so that it does not replace the
    // message of a change that just failed.
    if (hosting.policyReadFailed() && m_error->text().isEmpty())
        showError(trText(QStringLiteral("Your unattended settings could not be read yet. Use Retry, then try again.")));
    {
        const QSignalBlocker a(m_enabled);
        const QSignalBlocker b(m_paused);
        m_enabled->setChecked(policy.enabled);
        m_paused->setChecked(policy.paused);
    }
    for (QWidget* w : std::initializer_list<QWidget*>{m_enabled, m_setPassword, m_password, m_setUpAuthenticator,
                                                      m_confirmCode, m_screen})
        w->setEnabled(usable);
    // Pausing has a meaning only while access is switched on, so this box has the extra condition.
    m_paused->setEnabled(usable && policy.enabled);
    m_passwordState->setText(policy.password ? trText(QStringLiteral("A password is set."))
                                             : trText(QStringLiteral("No password is set.")));
    m_removePassword->setVisible(bool(policy.password));
    m_removePassword->setEnabled(usable);
    m_authenticatorState->setText(policy.totp
                                      ? trText(QStringLiteral("Sign-ins also need a code from your authenticator app."))
                                      : trText(QStringLiteral("No authenticator is set up.")));
    m_removeAuthenticator->setVisible(bool(policy.totp));
    m_removeAuthenticator->setEnabled(usable);
    const QString& pending = hosting.pendingAuthenticatorSecret();
    // A pending secret decides between the two views: with one, the set-up block is shown and its
    // start button hidden; without one, the reverse.
    m_setUp->setVisible(!pending.isEmpty());
    m_setUpAuthenticator->setVisible(pending.isEmpty());
    if (!pending.isEmpty()) {
        QString grouped;
        // Groups the key in fours for easier reading: ten characters ABCDEFGHIJ become "ABCD EFGH
        // IJ". No space is put before the first group, and mid cuts the last one short. The link
        // below uses the ungrouped key.
        for (int i = 0; i < pending.size(); i += 4)
            grouped += (i ? QStringLiteral(" ") : QString()) + pending.mid(i, 4);
        m_secret->setText(grouped);
        m_link->setText(authenticatorLink(pending, m_desk.name()));
    } else {
        // Both texts are cleared once no secret is pending, so that a confirmed or cancelled key
        // does not stay in hidden labels.
        m_secret->clear();
        m_link->clear();
    }

    while (QLayoutItem* item = m_devices->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (policy.grants.empty())
        m_devices->addWidget(wrapped(trText(QStringLiteral("No trusted devices.")), this));
    for (const TrustedDevice& grant : policy.grants) {
        auto* row = new QWidget(this);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        // A device without a name is shown by its device ID, so the row always says which grant
        // Revoke would remove.
        QString text = grant.name.isEmpty() ? grant.deviceId : grant.name;
        if (!grant.publicId.isEmpty())
            text += QStringLiteral(" (") + grant.publicId + QLatin1Char(')');
        line->addWidget(wrapped(text, row), 1);
        auto* revoke = new QPushButton(trText(QStringLiteral("Revoke")), row);
        revoke->setObjectName(QStringLiteral("unattended-revoke"));
        revoke->setEnabled(usable);
        // The ID is copied because the click comes later, when the grant this loop refers to may
        // no longer be in the policy.
        const QString id = grant.deviceId;
        connect(revoke, &QPushButton::clicked, this,
                [this, id] { run([this, id] { return m_desk.unattendedHosting().revoke(id); }); });
        line->addWidget(revoke);
        m_devices->addWidget(row);
    }

    const QSignalBlocker blocker(m_screen);
    const int at = policy.monitor ? m_screen->findData(*policy.monitor) : 0;
    // A stored monitor missing from the list, for example because it is unplugged or the displays
    // were not read, is added by its name. The user's choice then stays visible instead of
    // appearing as the primary screen.
    if (policy.monitor && at < 0)
        m_screen->addItem(*policy.monitor, *policy.monitor);
    m_screen->setCurrentIndex(policy.monitor ? m_screen->findData(*policy.monitor) : 0);
}

// Rebuilds the list in two stages: the primary screen and the stored choice at once, then the
// helper's displays when the probe returns. If the helper may not be asked, the list stays at the
// first stage.
void UnattendedPolicyPanel::refreshScreens()
{
    {
        const QSignalBlocker blocker(m_screen);
        m_screen->clear();
        // The primary screen must be the first entry, since refresh selects index 0 when the
        // policy names no monitor. Its null data marks it as that case.
        m_screen->addItem(trText(QStringLiteral("Primary screen")), QVariant());
    }
    refresh();
    // The helper is asked only when it worked at start-up and no session uses it.
    if (!m_desk.unattendedSupported() || !m_desk.localInputAvailable() || m_desk.session() || !m_desk.inputHelper())
        return;
    QPointer<UnattendedPolicyPanel> self(this);
    startDetached(
        [](QPointer<UnattendedPolicyPanel> self, std::shared_ptr<InputHelperClient> helper) -> QCoro::Task<void> {
            {
                auto probing = helper->probe();
                co_await std::move(probing);
            }
            // The displays are copied out before the helper is closed. Closing comes before the
            // check of the panel, so the helper is closed even when the panel has gone meanwhile.
            const auto displays = helper->displays;
            {
                auto closing = helper->close();
                co_await std::move(closing);
            }
            if (!self)
                co_return;
            const QSignalBlocker blocker(self->m_screen);
            for (const auto& display : displays) {
                const auto name = display.value("name", Json());
                // Entries without a text name are skipped. The search also avoids a second entry
                // for the stored monitor, which refresh may already have added.
                if (name.is_string() && self->m_screen->findData(QString::fromStdString(name.get<std::string>())) < 0)
                    self->m_screen->addItem(QString::fromStdString(name.get<std::string>()),
                                            QString::fromStdString(name.get<std::string>()));
            }
            self->refresh();
        }(self, m_desk.inputHelper()));
}

} // namespace fv
