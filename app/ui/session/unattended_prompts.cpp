/*
 * Puts a host's sign-in question to the person as a dialog over the shell and carries the answer
 * back to the tab that asked. changed() compares the shown tab with the prompts: it rejects an
 * open one that is no longer wanted and queues a due one with afterFrame(). The prompt method then
 * checks the question again, builds its dialog and leaves the ending to answerOnFinish(), where
 * accepting, cancelling and losing the session part ways. A flag per question stays set from the
 * scheduling until the prompt finishes or is dropped, so repeated change notices do not stack a
 * second dialog.
 */
#include "ui/session/unattended_prompts.h"

#include "desk/desk.h"
#include "ui/tabs/tab_list.h"
#include "platform/async.h"
#include "text/desk_ids.h"
#include "theme/palette.h"
#include "ui/controls/code_field.h"
#include "ui/controls/countdown_text.h"
#include "ui/controls/plain_text.h"
#include "ui/session/session_bound_dialog.h"
#include "ui/session/session_page.h"
#include "ui/shell/desk_shell.h"
#include "ui/shell/shell_session.h"
#include "ui/tabs/shell_tabs.h"

#include <QColor>
#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace fv {

namespace {

// The frame both prompts share: icon, title, a text, and room for the rest. The prompt belongs
// to the session `tab` has now and closes by itself once that session is gone.
QDialog* promptDialog(QWidget* parent, SessionTab& tab, QStyle::StandardPixmap icon, const QString& title,
                      const QString& text, QVBoxLayout*& body)
{
    // The session id is read here, once, so the dialog stays bound to the session that asked even
    // if the tab later starts another one.
    auto* dialog = new SessionBoundDialog(tab, tab.currentSessionId(), parent);
    dialog->setWindowTitle(title);
    dialog->setWindowIcon(dialog->style()->standardIcon(icon));
    dialog->setModal(true);
    body = new QVBoxLayout(dialog);
    auto* head = new QHBoxLayout;
    auto* iconLabel = plainLabel(dialog);
    iconLabel->setPixmap(dialog->style()->standardIcon(icon).pixmap(32, 32));
    head->addWidget(iconLabel, 0, Qt::AlignTop);
    auto* titleLabel = plainLabel(dialog, title);
    QFont font = titleLabel->font();
    font.setPointSizeF(font.pointSizeF() * 1.3);
    font.setBold(true);
    titleLabel->setFont(font);
    head->addWidget(titleLabel, 1);
    body->addLayout(head);
    auto* textLabel = plainLabel(dialog, text);
    textLabel->setWordWrap(true);
    textLabel->setFixedWidth(420);
    body->addWidget(textLabel);
    return dialog;
}

CountdownText* countdown(QDialog* dialog, SessionTab& tab, const QString& key, std::optional<qint64> deadline,
                         const QString& what)
{
    // No deadline means no countdown row; the callers test the returned pointer before adding it
    // to the layout.
    if (!deadline)
        return nullptr;
    auto* text = new CountdownText(tab.desk.deskClock(), dialog);
    text->setObjectName(key);
    // The first text is made anew from the remaining time, the second stands once the time is up.
    // The lambda holds its own copy of `what`, because it is called long after this function has
    // returned.
    text->setCountdown(
        deadline,
        [what](qint64 remaining) -> QString {
            return QStringLiteral("The host waits ") + formatClock(remaining) + QStringLiteral(" more for the ") + what
                + QLatin1Char('.');
        },
        QStringLiteral("The host has stopped waiting for the ") + what + QLatin1Char('.'));
    return text;
}

// Hands the Sign in button back through `signIn` without connecting it, since the two prompts
// differ there: the password is accepted at once, the code is checked first. Cancel means the same
// in both and is wired here.
QPushButton* addButtons(QDialog* dialog, QVBoxLayout* body, QPushButton*& signIn)
{
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("prompt-cancel"));
    // Buttons in a QDialog are auto-default unless told otherwise, and a focused one then takes
    // Enter. With this off, Enter does not trigger Cancel even while Cancel has the focus.
    cancel->setAutoDefault(false);
    signIn = new QPushButton(QStringLiteral("Sign in"), dialog);
    signIn->setObjectName(QStringLiteral("prompt-sign-in"));
    signIn->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(signIn);
    body->addLayout(row);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return cancel;
}

} // namespace

UnattendedPrompts::UnattendedPrompts(DeskShell& shell) : QObject(&shell), m_shell(shell) {}

UnattendedPrompts::~UnattendedPrompts()
{
    // Closing here answers nothing: the desk is told only by the person's own choice.
    for (QDialog* dialog : {m_passwordDialog.data(), m_codeDialog.data()})
        if (dialog) {
            // The dialogs are children of the shell, not of this object, so they have to be
            // deleted here. Cutting the connection first keeps a late finished signal from running
            // the answer handler during destruction.
            dialog->disconnect(this);
            delete dialog;
        }
}

void UnattendedPrompts::changed()
{
    // The closing comes before the scheduling: reject() runs the finished handler at once, which
    // clears the dialog pointer and its flag, so a question that is due can be scheduled again.
    // When the tab a prompt was opened for no longer asks, the handler sees that and neither
    // submits nor ends anything.
    SessionTab& tab = m_shell.client();
    if (m_passwordDialog && !tab.passwordRequested())
        m_passwordDialog->reject();
    if (m_codeDialog && !tab.codeRequested())
        m_codeDialog->reject();
    if (tab.passwordRequested() && !m_passwordFlag) {
        m_passwordFlag = true;
        // The callback may run after this object is gone, so it holds a guarded pointer instead of
        // a bare `this`.
        QPointer<UnattendedPrompts> self(this);
        m_shell.afterFrame([self] {
            if (self)
                self->passwordPrompt();
        });
    }
    if (tab.codeRequested() && !m_codeFlag) {
        m_codeFlag = true;
        QPointer<UnattendedPrompts> self(this);
        m_shell.afterFrame([self] {
            if (self)
                self->codePrompt();
        });
    }
}

void UnattendedPrompts::focusRemote()
{
    if (SessionPage* page = m_shell.session().page())
        page->focusRemote();
}

bool UnattendedPrompts::autoShownTab() const
{
    return m_shell.tabs().autoShownTab();
}

void UnattendedPrompts::takeFocus(QDialog* dialog, QLineEdit* field) const
{
    if (!autoShownTab()) {
        field->setFocus();
        return;
    }
    // The dialog holds the focus itself, so that keys meant for another tab never land in the
    // field (left alone, the window would hand the focus to its first field).
    dialog->setFocusPolicy(Qt::StrongFocus);
    dialog->setFocus();
}

void UnattendedPrompts::answerOnFinish(QDialog* dialog, QLineEdit* field, Dialog open, Flag flag,
                                       bool (SessionTab::*asked)() const, void (SessionTab::*submit)(const QString&))
{
    // The tab is fixed when the prompt opens, because the shell may show another one by the time
    // the person answers. The member pointers let both prompts share this code: the password
    // prompt passes its own dialog pointer, flag, question test and submit method.
    QPointer<UnattendedPrompts> self(this);
    TabRef tab(m_shell.client());
    this->*open = dialog;
    QObject::connect(dialog, &QDialog::finished, this,
                     [self, dialog, field, tab, open, flag, asked, submit](int result) {
                         // A dialog answers once, however often it is closed.
                         if (dialog->property("answered").toBool())
                             return;
                         // Set before anything else happens, so that a second finished signal,
                         // arriving before deleteLater() has taken effect, stops at the test
                         // above.
                         dialog->setProperty("answered", true);
                         // The text has to be copied before the field is cleared. Clearing it at
                         // once keeps the secret out of the widget, which lives on until the event
                         // loop deletes it.
                         const QString typed = field->text();
                         field->clear();
                         dialog->deleteLater();
                         if (!self)
                             return;
                         // Both are reset on every way out, also when nothing is answered below.
                         // If the flag stayed set, changed() would never open a prompt for the
                         // next question, for example when the host asks again after a wrong
                         // password.
                         self->*open = nullptr;
                         self->*flag = false;
                         self->focusRemote();
                         // Closed because its session went: nothing is answered or ended from here.
                         if (!tab || !(tab.get()->*asked)() || result == SessionBoundDialog::closedOutside)
                             return;
                         DeskShell& shell = self->m_shell;
                         if (result == QDialog::Accepted)
                             startDetached(shell.run([tab, typed, submit]() -> QCoro::Task<void> {
                                 // The action holds its own copies of the tab reference and the
                                 // text and tests the tab once more, in case it is gone when the
                                 // action runs.
                                 if (tab)
                                     (tab.get()->*submit)(typed);
                                 co_return;
                             }));
                         else
                             startDetached(shell.run([tab]() -> QCoro::Task<void> {
                                 if (!tab)
                                     co_return;
                                 // Reached for any result other than Accepted or closedOutside, so
                                 // Esc ends the session just as the Cancel button does.
                                 auto ending = tab->end(QStringLiteral("authentication_cancelled"));
                                 co_await std::move(ending);
                             }));
                     });
}

void UnattendedPrompts::passwordPrompt()
{
    TabRef tab(m_shell.client());
    // The host may have withdrawn the question between changed() and this call. No dialog exists
    // yet whose finish would reset the flag, so it is reset here; otherwise later questions would
    // go unasked.
    if (!tab->passwordRequested()) {
        m_passwordFlag = false;
        return;
    }
    QVBoxLayout* body = nullptr;
    QDialog* dialog = promptDialog(&m_shell, *tab, QStyle::SP_DialogApplyButton,
                                   QStringLiteral("Unattended access password"),
                                   tab->peerName() + QStringLiteral(" asks for the password its owner set."), body);
    dialog->setObjectName(QStringLiteral("password-prompt"));
    body->addWidget(plainLabel(dialog, QStringLiteral("Password")));
    auto* field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("controller-password"));
    field->setEchoMode(QLineEdit::Password);
    field->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));
    // These hints ask input methods not to show, store or predict the password, and not to
    // capitalize its first letter, which would change what is sent.
    field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText
                               | Qt::ImhNoAutoUppercase);
    body->addWidget(field);
    if (auto* text = countdown(dialog, *tab, QStringLiteral("password-countdown"), tab->passwordDeadline(),
                               QStringLiteral("password")))
        body->addWidget(text);
    auto* note = plainLabel(
        dialog,
        QStringLiteral("A password does not protect against a compromised connection service that "
                       "intercepts the encrypted link. Trusted device keys do. Prefer trusted devices."));
    note->setWordWrap(true);
    note->setFixedWidth(420);
    note->setStyleSheet(colorStyle(warningColor()));
    body->addWidget(note);
    QPushButton* signIn = nullptr;
    addButtons(dialog, body, signIn);
    // Enter reaches the default button: Sign in.
    QObject::connect(signIn, &QPushButton::clicked, dialog, &QDialog::accept);

    // Connected before the dialog opens, so that no finish can be missed and changed() can already
    // find the dialog through its pointer.
    answerOnFinish(dialog, field, &UnattendedPrompts::m_passwordDialog, &UnattendedPrompts::m_passwordFlag,
                   &SessionTab::passwordRequested, &SessionTab::submitPassword);
    // open() returns at once and the result arrives through the finished signal. The focus is set
    // afterwards to override the choice the dialog makes when it is shown.
    dialog->open();
    takeFocus(dialog, field);
}

void UnattendedPrompts::codePrompt()
{
    TabRef tab(m_shell.client());
    // Same second look as in passwordPrompt(): a code question withdrawn before this call only
    // releases its flag.
    if (!tab->codeRequested()) {
        m_codeFlag = false;
        return;
    }
    QVBoxLayout* body = nullptr;
    QDialog* dialog = promptDialog(
        &m_shell, *tab, QStyle::SP_MessageBoxInformation, QStringLiteral("Authenticator code"),
        tab->peerName() + QStringLiteral(": ")
            + QStringLiteral("Enter the 6-digit code from the authenticator app for this desk."),
        body);
    dialog->setObjectName(QStringLiteral("code-prompt"));
    body->addWidget(plainLabel(dialog, QStringLiteral("6-digit code")));
    auto* field = new CodeField(dialog);
    field->setObjectName(QStringLiteral("controller-code"));
    field->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText);
    body->addWidget(field);
    // Stays hidden, and so takes no room, until a code is turned down by the check below.
    auto* error = plainLabel(dialog);
    error->setObjectName(QStringLiteral("code-error"));
    error->setStyleSheet(colorStyle(danger()));
    error->hide();
    body->addWidget(error);
    if (auto* text = countdown(dialog, *tab, QStringLiteral("code-countdown"), tab->codeDeadline(),
                               QStringLiteral("code")))
        body->addWidget(text);
    QPushButton* signIn = nullptr;
    addButtons(dialog, body, signIn);
    // Sign in closes the dialog only when normalizeCode() accepts the text; otherwise the prompt
    // stays open with the error line and nothing reaches the host. The pointers are captured by
    // value because the lambda outlives this method.
    const auto submit = [dialog, field, error] {
        if (normalizeCode(field->text())) {
            dialog->accept();
            return;
        }
        error->setText(QStringLiteral("Enter the 6 digits of the code."));
        error->show();
    };
    // Enter reaches the default button: Sign in.
    QObject::connect(signIn, &QPushButton::clicked, dialog, submit);

    answerOnFinish(dialog, field, &UnattendedPrompts::m_codeDialog, &UnattendedPrompts::m_codeFlag,
                   &SessionTab::codeRequested, &SessionTab::submitCode);
    dialog->open();
    takeFocus(dialog, field);
}

} // namespace fv
