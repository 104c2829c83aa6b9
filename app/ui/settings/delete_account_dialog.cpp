/*
 * Leads the user from an explanation of the deletion to the entry of an e-mailed code. `send` and
 * `remove` are coroutines that set a busy flag, wait for the account state and put the outcome
 * into the labels; `rebuild` derives what is visible and enabled from those flags and the hub's
 * account. Changes of the hub, typing and the one-second ticker lead to `rebuild` too. The dialog
 * may be closed or gone after a wait, so both coroutines check a QPointer before they touch it
 * again.
 */
#include "ui/settings/delete_account_dialog.h"

#include "desk/desk.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "service/account_texts.h"
#include "service/api_error.h"
#include "text/protocol_texts.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "ui/controls/plain_text.h"
#include "ui/settings/settings_controls.h"
#include "ui/settings/settings_rules.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>

namespace fv {

namespace {
// One explanation line: a small dot, and the text wrapping beside it.
QLabel* bullet(QWidget* parent, QVBoxLayout* column, const QString& text, const QString& key = {})
{
    // Dot and words share one row widget, so hiding the returned label's parent takes the dot away
    // as well; `rebuild` does that for the line about the running session.
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* dot = settingsLine(row);
    dot->setText(QStringLiteral("•"));
    dot->setWordWrap(false);
    auto* words = settingsLine(row, key);
    words->setText(text);
    line->addWidget(dot, 0, Qt::AlignTop);
    line->addWidget(words, 1);
    column->addWidget(row);
    return words;
}

} // namespace

DeleteAccountDialog::DeleteAccountDialog(Desk& hub, QWidget* parent) : QDialog(parent), m_hub(hub)
{
    setObjectName(QStringLiteral("delete-account-dialog"));
    setWindowTitle(QStringLiteral("Delete your account?"));
    const auto account = hub.accountState().account();
    m_email = account ? account->email : QString();

    auto* outer = new QVBoxLayout(this);
    auto* title = settingsHeading(this, QStringLiteral("delete-title"));
    title->setText(QStringLiteral("Delete your account?"));
    outer->addWidget(title);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    content->setFixedWidth(440);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    m_intro = settingsLine(content, QStringLiteral("delete-intro"));
    m_intro->setText(deleteIntroText(m_email));
    column->addWidget(m_intro);

    m_explanation = new QWidget(content);
    auto* bullets = new QVBoxLayout(m_explanation);
    bullets->setContentsMargins(0, 0, 0, 0);
    m_live = bullet(m_explanation, bullets, QString(), QStringLiteral("delete-live"));
    bullet(
        m_explanation, bullets,
        QStringLiteral("Every desk signed in to this account is signed out and removed; their desk IDs stop working."));
    bullet(m_explanation, bullets, QStringLiteral("Saved devices and the history of those desks are deleted."));
    bullet(m_explanation, bullets, QStringLiteral("Signing in again with this email starts a new, empty account."));
    m_sendNote = settingsLine(m_explanation, QStringLiteral("delete-send-note"), TextTone::muted);
    m_sendNote->setText(deleteSendNote(m_email));
    bullets->addWidget(m_sendNote);
    column->addWidget(m_explanation);

    m_sentText = settingsLine(content, QStringLiteral("delete-sent"), TextTone::muted);
    column->addWidget(m_sentText);
    m_code = new QLineEdit(content);
    m_code->setObjectName(QStringLiteral("delete-code"));
    m_code->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_code));
    m_code->setAlignment(Qt::AlignCenter);
    m_code->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    m_code->setFont(mono);
    column->addWidget(m_code);
    m_problem = settingsLine(content, QStringLiteral("delete-problem"), TextTone::danger);
    m_problem->setAccessibleDescription(QStringLiteral("live"));
    m_note = settingsLine(content, QStringLiteral("delete-note"), TextTone::muted);
    m_note->setAccessibleDescription(QStringLiteral("live"));
    column->addWidget(m_problem);
    column->addWidget(m_note);
    column->addStretch(1);
    scroll->setWidget(content);
    scroll->setMinimumWidth(460);
    scroll->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    outer->addWidget(scroll, 1);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    m_cancel = settingsButton(this, QStringLiteral("delete-cancel"), QStringLiteral("text"));
    m_cancel->setText(QStringLiteral("Cancel"));
    m_resend = settingsButton(this, QStringLiteral("delete-resend"), QStringLiteral("text"));
    m_confirm = settingsButton(this, QStringLiteral("delete-confirm"));
    m_send = settingsButton(this, QStringLiteral("delete-send"));
    for (QPushButton* b : {m_cancel, m_resend, m_confirm, m_send})
        actions->addWidget(b);
    outer->addLayout(actions);
    setTabOrder(m_send, m_cancel);

    connect(m_cancel, &QPushButton::clicked, this, &DeleteAccountDialog::cancel);
    connect(m_send, &QPushButton::clicked, this, [this] { startDetached(send()); });
    connect(m_resend, &QPushButton::clicked, this, [this] { startDetached(send()); });
    // The button and the Return key both end in `remove`, which checks `canDelete` itself, because
    // Return isn't held back by the disabled button.
    connect(m_confirm, &QPushButton::clicked, this, [this] { startDetached(remove()); });
    connect(m_code, &QLineEdit::textChanged, this, &DeleteAccountDialog::rebuild);
    connect(m_code, &QLineEdit::returnPressed, this, [this] { startDetached(remove()); });
    connect(&hub, &Desk::changed, this, &DeleteAccountDialog::changed);
    connect(&hub.accountState(), &AccountState::changed, this, &DeleteAccountDialog::changed);

    // Both start without text, and `rebuild` doesn't touch them, so a message stays until `send`
    // or `remove` replaces it.
    for (QLabel* l : {m_problem, m_note})
        showText(l, QString());
    syncTicker();
    rebuild();
    m_send->setFocus();
}

// Defined here, where Timer is a complete type: the header only declares it, and the unique_ptr
// member needs the full type to delete it.
DeleteAccountDialog::~DeleteAccountDialog() = default;

bool DeleteAccountDialog::canDelete() const
{
    const AccountState& account = m_hub.accountState();
    // The `fv::` is needed because the member of the same name hides the free function. With a
    // code length of 6, five typed digits leave the confirm button off.
    return fv::canDelete({m_deleting, m_sendingCode, account.deletionChallenge().has_value(),
                          int(m_code->text().size()), account.codeLength()});
}

int DeleteAccountDialog::resendLeft() const
{
    return secondsUntil(m_hub.accountState().deletionResendAt(), m_hub.deskClock().nowMs());
}

void DeleteAccountDialog::changed()
{
    if (m_closed)
        return;
    if (!m_hub.accountState().signedIn()) {
        closeOnce(QDialog::Rejected);
        return;
    }
    syncTicker();
    rebuild();
}

void DeleteAccountDialog::rebuild()
{
    const AccountState& account = m_hub.accountState();
    const int n = account.codeLength();
    m_explanation->setVisible(!m_codeSent);
    const bool live = m_hub.session() != nullptr;
    m_live->setVisible(live);
    m_live->parentWidget()->setVisible(live);
    if (live)
        m_live->setText(QStringLiteral("Your session with ") + m_hub.peerName() + QStringLiteral(" ends first."));
    m_sentText->setVisible(m_codeSent);
    m_sentText->setText(deletionCodeSentText(n, m_email, account.codeTtlSeconds()));
    m_code->setVisible(m_codeSent);
    m_code->setMaxLength(n);
    m_code->setPlaceholderText(QStringLiteral("%1-digit code").arg(n));
    m_code->setAccessibleName(QStringLiteral("%1-digit code").arg(n));
    m_code->setReadOnly(m_deleting);

    m_cancel->setEnabled(!m_deleting);
    const int left = resendLeft();
    m_resend->setVisible(m_codeSent);
    // The countdown wins over "Sending…": with 30 seconds left the button names the time, and the
    // other two texts wait until nothing is left.
    m_resend->setText(left > 0 ? QStringLiteral("Send a new code in ") + formatDuration(std::chrono::seconds(left))
                          : m_sendingCode ? QStringLiteral("Sending…")
                                          : QStringLiteral("Send a new code"));
    m_resend->setEnabled(!m_sendingCode && !m_deleting && left == 0);
    m_confirm->setVisible(m_codeSent);
    m_confirm->setText(m_deleting ? QStringLiteral("Deleting…") : QStringLiteral("Delete account"));
    m_confirm->setEnabled(canDelete());
    // The danger color is set only while the button is enabled, or the disabled one would look
    // ready to press. The empty sheet removes the color again.
    m_confirm->setStyleSheet(
        m_confirm->isEnabled()
            ? QStringLiteral("QPushButton { background-color: %1; color: white; }").arg(cssColor(danger()))
            : QString());
    m_send->setVisible(!m_codeSent);
    m_send->setText(m_sendingCode ? QStringLiteral("Sending…") : QStringLiteral("Send code"));
    m_send->setEnabled(!m_sendingCode);
}

void DeleteAccountDialog::syncTicker()
{
    if (resendLeft() == 0) {
        m_ticker.reset();
        return;
    }
    // A running ticker is kept: `changed` comes through here often, and a restart each time would
    // put off the next tick.
    if (m_ticker)
        return;
    m_ticker = m_hub.deskClock().createTimer(this);
    m_ticker->setSingleShot(false);
    connect(m_ticker.get(), &Timer::timeout, this, [this] {
        rebuild();
        if (resendLeft() == 0 && m_ticker) {
            m_ticker->stop();
            // The timer is still emitting this very signal, so it must not be deleted on the spot.
            // Releasing it empties `m_ticker`, which lets `syncTicker` create a new one for the
            // next wait; `deleteLater` destroys the old one from the event loop.
            m_ticker.release()->deleteLater();
        }
    });
    m_ticker->start(1000);
}

void DeleteAccountDialog::focusLater(QWidget* widget)
{
    // The callers ask for the focus before their last `rebuild` has shown the field or made it
    // writable, so it is set on a later turn of the event loop. The pointer covers a widget
    // deleted in between.
    QPointer<QWidget> target(widget);
    QTimer::singleShot(0, this, [target] {
        if (target)
            target->setFocus();
    });
}

void DeleteAccountDialog::closeOnce(int result)
{
    if (m_closed)
        return;
    // Set before `done`, whose signals can lead back here; the first result is the one that
    // stands.
    m_closed = true;
    m_ticker.reset();
    done(result);
}

void DeleteAccountDialog::reject()
{
    // Escape answers as "Cancel" does, but not while the deletion runs.
    if (m_deleting)
        return;
    // The window's close button also arrives here through QDialog, so it drops the challenge just
    // as "Cancel" does.
    cancel();
}

void DeleteAccountDialog::cancel()
{
    if (m_closed)
        return;
    m_code->clear();
    m_hub.accountState().cancelDeletion();
    closeOnce(QDialog::Rejected);
}

QCoro::Task<void> DeleteAccountDialog::send()
{
    // The wait holds back a repeat, not this dialog's first request: with 20 seconds left the
    // request goes out while `m_codeSent` is false, and is turned away once it is true.
    if (m_sendingCode || m_deleting || (m_codeSent && resendLeft() > 0))
        co_return;
    QPointer<DeleteAccountDialog> self(this);
    const bool sentBefore = m_codeSent;
    // Set before the first suspension, so a second click during the request is stopped by the
    // check above.
    m_sendingCode = true;
    showText(m_problem, QString());
    showText(m_note, QString());
    rebuild();
    try {
        auto requesting = m_hub.accountState().requestDeletionCode();
        co_await std::move(requesting);
        // "Cancel" works while a request is waiting, so a late success must not switch a closed
        // dialog to the code entry.
        if (self && !m_closed) {
            m_code->clear();
            m_codeSent = true;
            if (sentBefore)
                showText(m_note, QStringLiteral("We sent a new code to ") + m_email + QLatin1Char('.'));
            focusLater(m_code);
        }
    } catch (...) {
        // `m_codeSent` keeps its value on a failure: if the first request fails, the explanation
        // and "Send code" stay for another try.
        if (self)
            showText(m_problem, m_hub.accountState().signInErrorText(std::current_exception()));
    }
    if (!self)
        co_return;
    syncTicker();
    m_sendingCode = false;
    if (!m_closed)
        rebuild();
}

QCoro::Task<void> DeleteAccountDialog::remove()
{
    if (!canDelete())
        co_return;
    QPointer<DeleteAccountDialog> self(this);
    const QString code = m_code->text();
    // From here on Escape and "Cancel" have no effect and the field is read-only, until a failure
    // resets the flag. After a success it stays set.
    m_deleting = true;
    showText(m_problem, QString());
    showText(m_note, QString());
    rebuild();
    try {
        auto deleting = m_hub.accountState().deleteAccount(code);
        co_await std::move(deleting);
        if (self) {
            m_code->clear();
            closeOnce(QDialog::Accepted);
        }
        co_return;
    } catch (...) {
        if (!self)
            co_return;
        const std::exception_ptr failure = std::current_exception();
        std::optional<int> left;
        try {
            // Rethrown only to look at its type: an ApiError may tell how many attempts are left,
            // while another exception leaves `left` empty and the note blank.
            std::rethrow_exception(failure);
        } catch (const ApiError& error) {
            left = attemptsLeftOf(error);
        } catch (...) {
        }
        m_deleting = false;
        // Clearing would run `rebuild` through `textChanged`; with signals blocked, the new state
        // is drawn once, at the end.
        m_code->blockSignals(true);
        m_code->clear();
        m_code->blockSignals(false);
        showText(m_problem, m_hub.accountState().signInErrorText(failure));
        showText(m_note, left ? attemptsLeftText(*left) : QString());
        focusLater(m_code);
    }
    if (self && !m_closed)
        rebuild();
}

// `open` returns at once, without waiting for an answer. The returned pointer is valid only until
// the dialog has closed and deleted itself, so a caller that keeps it needs a QPointer.
DeleteAccountDialog* showDeleteAccountDialog(Desk& hub, QWidget* parent)
{
    auto* dialog = new DeleteAccountDialog(hub, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    dialog->open();
    return dialog;
}

} // namespace fv
