/*
 * Asks the host's questions about one session and turns the way the dialog closes into an answer.
 * `confirmWidening` and `askSoundRequest` each note the session id and whether remote control is
 * live, then hand `askPaused` a factory that builds the dialog. `askPaused` runs the factory,
 * opens the dialog and waits, inside the desk's input pause when control is live. Meanwhile the
 * dialog listens to the desk and marks itself closing once the session id differs; that mark
 * overrides the button pressed. The first function reads such an ending as no, the second as no
 * answer.
 */
#include "ui/session/session_bound_dialog.h"

#include "desk/desk.h"
#include "session/host_banner.h"
#include "theme/palette.h"
#include "ui/controls/answer_row.h"
#include "ui/controls/dialog_result.h"
#include "ui/controls/escape_cancels.h"
#include "ui/controls/plain_text.h"

#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace fv {

namespace {

struct Question {
    QString key; // the dialog's element key; its title and texts add "-title", "-text" and "-paused"
    QStyle::StandardPixmap icon;
    QString title;
    QString body;
    // Filled from the same `live` value that decides whether input is paused, so the note and the
    // pause go together.
    bool pausedNote = false;
    QString cancel;
    QString confirm;
    QString cancelKey;
    QString confirmKey;
};

// The question's view inside `dialog`: icon and title, the text, the amber note while remote
// input is paused, and the two answers (Esc cancels). 420 px wide, the text scrolls.
void buildQuestion(SessionBoundDialog* dialog, const Question& q)
{
    dialog->setObjectName(q.key);
    dialog->setWindowTitle(q.title);
    dialog->setFixedWidth(420);
    auto* outer = new QVBoxLayout(dialog);
    auto* head = new QHBoxLayout;
    auto* icon = plainLabel(dialog);
    icon->setPixmap(dialog->style()->standardIcon(q.icon).pixmap(28, 28));
    icon->setStyleSheet(colorStyle(warningColor()));
    head->addWidget(icon, 0, Qt::AlignTop);
    QLabel* title = wrappedLabel(dialog, q.title);
    title->setObjectName(q.key + QStringLiteral("-title"));
    QFont font = title->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.2);
    title->setFont(font);
    head->addWidget(title, 1);
    outer->addLayout(head);

    auto* scroll = new QScrollArea(dialog);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content takes the viewport's width, so the labels wrap instead of running out sideways,
    // where no scroll bar would reach them. Title and answers stay outside the scroll area and
    // remain visible with a long text.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    if (!q.body.isEmpty()) {
        QLabel* body = wrappedLabel(content, q.body);
        body->setObjectName(q.key + QStringLiteral("-text"));
        column->addWidget(body);
    }
    if (q.pausedNote) {
        QLabel* note = wrappedLabel(content, remoteInputPausedNote());
        note->setObjectName(q.key + QStringLiteral("-paused"));
        note->setStyleSheet(colorStyle(warningColor(), 13));
        column->addWidget(note);
    }
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    addAnswerRow(dialog, outer, q.cancel, q.confirm, q.cancelKey, q.confirmKey);
    // Esc ends with `Rejected`, so callers see it as Cancel or Deny and not as `closedOutside`.
    escapeCancels(dialog, [dialog] { dialog->done(QDialog::Rejected); });
}

// Shows `dialog` (made by `make`) and waits for its answer, inside the pause of remote input
// for `sessionId` while `paused`.
QCoro::Task<int> askPaused(SessionTab& tab, bool paused, std::optional<QString> sessionId,
                           std::function<SessionBoundDialog*()> make, std::function<void(QDialog*)> onDialog)
{
    // Shared because the closure that writes it may be moved into the desk's pause. It starts as
    // `closedOutside`, so a question that was never shown counts as neither yes nor no.
    auto result = std::make_shared<int>(SessionBoundDialog::closedOutside);
    auto ask = [result, make = std::move(make), onDialog = std::move(onDialog)]() -> QCoro::Task<void> {
        // A guarded pointer, since `WA_DeleteOnClose` can delete the dialog before this coroutine
        // resumes.
        QPointer<SessionBoundDialog> dialog = make();
        // The tab closed before the question could be shown.
        if (!dialog)
            co_return;
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        if (onDialog)
            onDialog(dialog);
        auto answered = dialogResult(dialog, [dialog] { dialog->open(); });
        const int answer = co_await std::move(answered);
        // A dialog closed by its session reports that, whatever closed it in the end.
        *result = dialog && dialog->closing() ? SessionBoundDialog::closedOutside : answer;
        if (onDialog)
            onDialog(nullptr);
    };
    if (paused) {
        auto asking = tab.desk.pauseRemoteInputWhile(std::move(ask), std::move(sessionId));
        co_await std::move(asking);
    } else {
        // A lambda coroutine reads its captures from the closure, not from its own frame. `ask`
        // therefore has to stay a named local that lives until the await is over; calling a
        // temporary would leave the captures dangling.
        auto asking = ask();
        co_await std::move(asking);
    }
    co_return *result;
}

} // namespace

SessionBoundDialog::SessionBoundDialog(SessionTab& tab, std::optional<QString> sessionId, QWidget* parent)
    : QDialog(parent), m_tab(tab), m_sessionId(std::move(sessionId))
{
    // A closed tab, or its desk going away, takes its session with it.
    connect(&tab.desk, &Desk::changed, this, &SessionBoundDialog::check);
    // `destroyed` is emitted from the QObject destructor, when the `Desk` part is already gone.
    // The handler therefore must not go through `check`, which would ask the tab for its session.
    connect(&tab.desk, &QObject::destroyed, this, [this] {
        if (m_closing)
            return;
        m_closing = true;
        QTimer::singleShot(0, this, [this] {
            if (isVisible())
                done(closedOutside);
        });
    });
}

void SessionBoundDialog::check()
{
    if (m_closing)
        return;
    // Two empty ids compare equal, so a dialog opened for no session stays until an id appears. A
    // closed tab gives null here and falls through to closing.
    if (SessionTab* tab = m_tab.get(); tab && tab->currentSessionId() == m_sessionId)
        return;
    // Set at once, not in the timer, so that a click landing in between cannot win: the session
    // ends, Allow is pressed before the timer runs, and `askPaused` still reports `closedOutside`
    // because `closing()` is already true. It also keeps later changes from scheduling a second
    // close.
    m_closing = true;
    // Never inside the desk's notification: after the current events.
    QTimer::singleShot(0, this, [this] {
        // An answer may have hidden the dialog before the timer fires; finishing it again would
        // emit its result twice.
        if (isVisible())
            done(closedOutside);
    });
}

QCoro::Task<bool> confirmWidening(QWidget* parent, SessionTab& tab, QString explanation, QString question, bool always,
                                  QString confirm)
{
    const Session* session = tab.session();
    const bool live = session && session->remoteControlLive();
    // With `always` but no live control the question is still asked, only without the pause and
    // the amber note.
    if (!live && !always)
        co_return true;
    const std::optional<QString> sessionId = tab.currentSessionId();
    QPointer<QWidget> owner = parent;
    // The tab can close while the question is open, so code that runs after the wait goes through
    // `held` and leaves the `tab` reference alone.
    TabRef held(tab);
    auto make = [owner, held, sessionId, explanation, question, confirm, live] {
        if (!held)
            return static_cast<SessionBoundDialog*>(nullptr);
        auto* dialog = new SessionBoundDialog(*held, sessionId, owner);
        buildQuestion(dialog,
                      Question{QStringLiteral("widening"), QStyle::SP_MessageBoxWarning, question, explanation, live,
                               QStringLiteral("Cancel"), confirm, QStringLiteral("widening-cancel"),
                               QStringLiteral("widening-confirm")});
        return dialog;
    };
    auto asking = askPaused(tab, live, sessionId, std::move(make), {});
    const int answer = co_await std::move(asking);
    // Accepting is not enough: if the session was replaced during the wait, the consent belonged
    // to the old one and the result is false. When there was no session before and there is none
    // now, the ids match and Allow counts.
    co_return answer == QDialog::Accepted&& held && held->currentSessionId() == sessionId;
}

QCoro::Task<std::optional<bool>> askSoundRequest(QWidget* parent, SessionTab& tab, QString name,
                                                 std::function<void(QDialog*)> onDialog)
{
    const std::optional<QString> sessionId = tab.currentSessionId();
    const Session* session = tab.session();
    const bool live = session && session->remoteControlLive();
    QPointer<QWidget> owner = parent;
    TabRef held(tab);
    auto make = [owner, held, sessionId, name, live] {
        // A null dialog leaves the result of `askPaused` at `closedOutside`, which becomes none
        // below.
        if (!held)
            return static_cast<SessionBoundDialog*>(nullptr);
        auto* dialog = new SessionBoundDialog(*held, sessionId, owner);
        buildQuestion(
            dialog,
            Question{
                QStringLiteral("sound-request"), QStyle::SP_MediaVolume, soundPromptText(name),
                QStringLiteral("They hear what this computer plays, never its microphone. You can stop it any time."),
                live, QStringLiteral("Deny"), QStringLiteral("Allow"), QStringLiteral("sound-request-deny"),
                QStringLiteral("sound-request-allow")});
        return dialog;
    };
    auto asking = askPaused(tab, live, sessionId, std::move(make), std::move(onDialog));
    const int answer = co_await std::move(asking);
    // Has to come before the comparison with `Accepted`. The codes are 0 for rejected, 1 for
    // accepted and 2 for closed outside, so without this test a vanished session would read as
    // Deny.
    if (answer == SessionBoundDialog::closedOutside)
        co_return std::nullopt;
    co_return answer == QDialog::Accepted;
}

} // namespace fv
