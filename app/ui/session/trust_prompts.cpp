/*
 * Runs both sides of adding a trusted device: the controller is asked whether to accept a host's
 * request, and the host picks the rights of a candidate. check() compares what the shown tab has
 * pending with what is being asked, closes outdated dialogs and starts a prompt coroutine from the
 * event loop. Each coroutine waits for its dialog, clears its flag and pointers, and sends the
 * answer through m_run only while the same Subject is still pending. The two flags are set from
 * scheduling until the dialog has ended, which keeps each kind to one question at a time.
 */
#include "ui/session/trust_prompts.h"

#include "desk/desk.h"
#include "ui/tabs/tab_list.h"
#include "platform/async.h"
#include "session/host_banner.h"
#include "session/session_host_auth.h"
#include "text/i18n.h"
#include "theme/palette.h"
#include "ui/controls/answer_row.h"
#include "ui/controls/dialog_result.h"
#include "ui/controls/fingerprint_label.h"
#include "ui/controls/plain_text.h"

#include <QCheckBox>
#include <QColor>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <utility>

namespace fv {

namespace {

const QString kScreenView = QStringLiteral("screen.view");

QIcon verifiedIcon(QWidget* widget)
{
    // The second argument is the fallback for systems whose icon theme has no such icon, or that
    // have no icon theme.
    return QIcon::fromTheme(QStringLiteral("security-high"),
                            widget->style()->standardIcon(QStyle::SP_DialogApplyButton));
}

// A device fingerprint as both sides show it: selectable, monospaced, bold, 18 px, in whole groups.
QLabel* fingerprintLabel(QWidget* parent, const QString& fingerprint, const QString& key)
{
    auto* label = new FingerprintLabel(parent);
    label->setObjectName(key);
    QFont mono(QStringLiteral("monospace"));
    // The hint steers font matching to a fixed-pitch face where no family of that name is
    // installed.
    mono.setStyleHint(QFont::Monospace);
    mono.setBold(true);
    mono.setPixelSize(18);
    label->setFont(mono);
    label->setFingerprint(fingerprint);
    return label;
}

// The head every trust question has: the icon and the title in a larger bold face.
void addHead(QDialog* dialog, QVBoxLayout* outer, const QString& title, const QString& key)
{
    auto* head = new QHBoxLayout;
    auto* icon = plainLabel(dialog);
    icon->setPixmap(verifiedIcon(dialog).pixmap(28, 28));
    head->addWidget(icon, 0, Qt::AlignTop);
    QLabel* titleLabel = wrappedLabel(dialog, title);
    titleLabel->setObjectName(key);
    QFont font = titleLabel->font();
    font.setBold(true);
    // Scaled from the label's own font so that the title follows the user's font size: 10 pt
    // becomes 12 pt.
    font.setPointSizeF(font.pointSizeF() * 1.2);
    titleLabel->setFont(font);
    head->addWidget(titleLabel, 1);
    outer->addLayout(head);
}

// A click on a checkbox's label toggles the box.
class ClickToggles : public QObject {
public:
    ClickToggles(QCheckBox* box, QObject* parent) : QObject(parent), m_box(box) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A disabled box is left as it is and the event passes on, so the screen row cannot be
        // unticked through its label. QPointer covers a box that is deleted before its label.
        if (event->type() == QEvent::MouseButtonRelease && m_box && m_box->isEnabled()
            && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            m_box->click();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QCheckBox> m_box;
};

} // namespace

// The rights the host can give, in the order of the dialog's rows and therefore of the list it
// returns. "audio.listen" has a label in trustCapabilityLabel() but is not offered here.
const QStringList& trustableCapabilities()
{
    static const QStringList order{kScreenView,
                                   QStringLiteral("input.control"),
                                   QStringLiteral("chat"),
                                   QStringLiteral("files.send"),
                                   QStringLiteral("files.receive"),
                                   QStringLiteral("clipboard.write"),
                                   QStringLiteral("clipboard.read")};
    return order;
}

QString trustCapabilityLabel(const QString& capability)
{
    static const QList<std::pair<QString, QString>> labels{
        {kScreenView, QStringLiteral("View the screen")},
        {QStringLiteral("input.control"), QStringLiteral("Keyboard and mouse")},
        {QStringLiteral("chat"), QStringLiteral("Chat")},
        {QStringLiteral("files.send"),
         QStringLiteral("Send files to this desk (saved to Downloads/Farolivent without asking; "
                        "programs and scripts still wait for someone here)")},
        {QStringLiteral("files.receive"), QStringLiteral("Receive files from this desk")},
        {QStringLiteral("clipboard.write"), QStringLiteral("Send clipboard text here")},
        {QStringLiteral("clipboard.read"), QStringLiteral("Read this clipboard on request")},
        {QStringLiteral("audio.listen"), QStringLiteral("Hear this computer's audio")},
    };
    for (const auto& [name, label] : labels)
        if (name == capability)
            return label;
    // An unknown capability is shown under its raw name, so a right added to the list without a
    // label still gets a readable row.
    return capability;
}

// ---- The controller's question

EnrollRequestDialog::EnrollRequestDialog(SessionTab& tab, const ControllerAuth::EnrollRequest& request, QWidget* parent)
    : SessionBoundDialog(tab, request.sessionId, parent), m_request(request)
{
    setObjectName(QStringLiteral("enroll-request"));
    const QString title = QStringLiteral("Let ") + request.hostName + QStringLiteral(" trust this device?");
    setWindowTitle(title);
    setModal(true);
    setFixedWidth(420);
    auto* outer = new QVBoxLayout(this);
    addHead(this, outer, title, QStringLiteral("enroll-request-title"));
    QLabel* text = wrappedLabel(
        this,
        request.hostName
            + QStringLiteral(" wants to add this device as trusted, so it can later connect to that "
                             "desk without anyone approving it there."));
    text->setObjectName(QStringLiteral("enroll-request-text"));
    outer->addWidget(text);
    QLabel* compare = wrappedLabel(this,
                                   QStringLiteral("This device's fingerprint. The host must show exactly the same:"));
    compare->setStyleSheet(colorStyle(muted()));
    outer->addWidget(compare);
    outer->addWidget(fingerprintLabel(this, request.fingerprint, QStringLiteral("enroll-request-fingerprint")));
    QLabel* note = wrappedLabel(this, QStringLiteral("Decline if you did not expect this. The host waits 30 seconds."));
    note->setObjectName(QStringLiteral("enroll-request-note"));
    note->setStyleSheet(colorStyle(warningColor(), 13));
    outer->addWidget(note);
    addAnswerRow(this, outer, trText(QStringLiteral("Decline")), QStringLiteral("Trust"),
                 QStringLiteral("enroll-request-decline"), QStringLiteral("enroll-request-trust"));
    // A window takes its height at its preferred width, where the fingerprint and the texts
    // need fewer lines than at the fixed one: it keeps at least the height they need there.
    setMinimumHeight(heightForWidth(width()));
}

// ---- The host's choice of rights

QCoro::Task<std::optional<QStringList>> showCapabilityDialog(QWidget* parent, QStringList initial,
                                                             std::optional<QString> warning, QString title,
                                                             QString confirmLabel, QWidget* header,
                                                             std::function<void(QDialog*)> onOpen)
{
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("capability-dialog"));
    dialog->setWindowTitle(title);
    dialog->setModal(true);
    dialog->setFixedWidth(460);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* outer = new QVBoxLayout(dialog);
    addHead(dialog, outer, title, QStringLiteral("capability-title"));

    auto* scroll = new QScrollArea(dialog);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    if (header) {
        header->setParent(content);
        column->addWidget(header);
    }
    // Guarded pointers, because the boxes belong to a dialog that deletes itself on close, while
    // this list lives as long as the coroutine.
    auto checks = std::make_shared<QList<QPointer<QCheckBox>>>();
    for (const QString& capability : trustableCapabilities()) {
        // A checkbox does not wrap its text: the label beside it does, and toggles it.
        auto* row = new QHBoxLayout;
        auto* box = new QCheckBox(content);
        box->setObjectName(QStringLiteral("capability-") + capability);
        box->setProperty("capability", capability);
        // The box has no text of its own, so assistive tools need the name given here.
        box->setAccessibleName(trustCapabilityLabel(capability));
        // Viewing the screen is ticked whatever `initial` says and its box is disabled, so an
        // accepted answer includes it. With screen.view, input.control and chat as initial rights,
        // unticking chat and ticking clipboard.read returns screen.view, input.control and
        // clipboard.read.
        box->setChecked(capability == kScreenView || initial.contains(capability));
        box->setEnabled(capability != kScreenView);
        QLabel* label = wrappedLabel(content, trustCapabilityLabel(capability));
        label->setEnabled(box->isEnabled());
        label->installEventFilter(new ClickToggles(box, label));
        row->addWidget(box, 0, Qt::AlignTop);
        row->addWidget(label, 1);
        column->addLayout(row);
        *checks << box;
    }
    QLabel* audio = wrappedLabel(content, QStringLiteral("Computer audio is not shared in unattended sessions."));
    audio->setStyleSheet(colorStyle(muted(), 13));
    column->addWidget(audio);
    if (warning) {
        QLabel* line = wrappedLabel(content, *warning);
        line->setObjectName(QStringLiteral("capability-warning"));
        line->setStyleSheet(colorStyle(warningColor(), 13));
        column->addWidget(line);
    }
    column->addStretch(1);
    scroll->setWidget(content);
    // Room for the whole list where the screen has it; it scrolls below that.
    const int width = 460 - outer->contentsMargins().left() - outer->contentsMargins().right();
    // Wrapped labels need more height the narrower they are, so the height is taken at the width
    // left inside the margins. With margins of 11 on both sides that width is 438; a column 400
    // high there gives a minimum of 402, one 600 high gives 480 and scrolls.
    const int height = column->hasHeightForWidth() ? column->totalHeightForWidth(width) : content->sizeHint().height();
    scroll->setMinimumHeight(std::min(height + 2, 480));
    outer->addWidget(scroll, 1);
    addAnswerRow(dialog, outer, QStringLiteral("Cancel"), confirmLabel, QStringLiteral("capability-cancel"),
                 QStringLiteral("capability-confirm"));

    // Reported before opening, so that the caller already holds the pointer when an event arrives
    // that makes the question outdated.
    if (onOpen)
        onOpen(dialog);
    auto answered = dialogResult(dialog, [dialog] { dialog->open(); });
    const int result = co_await std::move(answered);
    std::optional<QStringList> chosen;
    if (result == QDialog::Accepted) {
        // An empty list first, so that acceptance differs from nullopt even before a box is read.
        chosen = QStringList();
        for (const QPointer<QCheckBox>& box : *checks)
            if (box && box->isChecked())
                *chosen << box->property("capability").toString();
    }
    if (onOpen)
        onOpen(nullptr);
    co_return chosen;
}

// ---- The prompts

TrustPrompts::TrustPrompts(std::function<SessionTab*()> shown, QWidget* window, ActionRunner run,
                           std::function<void()> focusRemote, QObject* parent)
    : QObject(parent), m_shown(std::move(shown)), m_window(window), m_run(std::move(run)),
      m_focusRemote(std::move(focusRemote))
{
}

// What the controller's side has to answer: empty without a tab or session, and on the host's
// side. The nonce is part of the Subject, so a second request in the same session counts as a
// different one and is not answered by the first dialog.
std::optional<TrustPrompts::Subject> TrustPrompts::requestOf(SessionTab* tab)
{
    const Session* session = tab ? tab->session() : nullptr;
    if (!session || session->host())
        return std::nullopt;
    const auto& request = session->auth().enrollRequest();
    if (!request)
        return std::nullopt;
    return Subject{request->sessionId, request->nonce};
}

// The counterpart for the host's side, identified by session and public key. A session is on one
// side only, so it yields a request or a candidate but not both.
std::optional<TrustPrompts::Subject> TrustPrompts::candidateOf(SessionTab* tab)
{
    const Session* session = tab ? tab->session() : nullptr;
    if (!session || !session->host())
        return std::nullopt;
    const auto& candidate = session->hostAuth().enrollCandidate();
    if (!candidate)
        return std::nullopt;
    return Subject{session->id(), candidate->publicKey};
}

void TrustPrompts::closeFromOutside(QPointer<QDialog>& open)
{
    // The caller's pointer is emptied at once, so the next check() does not schedule another
    // close. The dialog is also the timer's context: if it is deleted first, the callback does not
    // run, and if the user has just answered it, the visibility test leaves that answer alone.
    QPointer<QDialog> dialog = std::exchange(open, nullptr);
    // Never inside the desk's notification: after the current events.
    QTimer::singleShot(0, dialog.data(), [dialog] {
        if (dialog && dialog->isVisible())
            dialog->done(SessionBoundDialog::closedOutside);
    });
}

// Compares the shown tab with the open questions and may be called as often as wanted. Showing
// another tab changes both Subjects too, so a question about the previous tab is closed. A new
// question does not start while the old one is still ending; the prompt coroutine calls check()
// again for that case.
void TrustPrompts::check()
{
    SessionTab* tab = m_shown();
    const std::optional<Subject> request = requestOf(tab);
    if (m_requestDialog && request != m_askedRequest)
        closeFromOutside(m_requestDialog);
    if (request && !m_requestFlag) {
        // Set when the prompt is scheduled and not when it opens, or a second check() before the
        // timer fires would start a second prompt.
        m_requestFlag = true;
        QTimer::singleShot(0, this, [this] { startDetached(enrollRequestPrompt()); });
    }
    const std::optional<Subject> candidate = candidateOf(tab);
    if (m_capabilityDialog && candidate != m_askedCandidate) {
        // Remembered here because the closed dialog returns nullopt, just like a cancel, and a
        // cancel would drop the candidate.
        m_candidateClosedOutside = true;
        closeFromOutside(m_capabilityDialog);
    }
    if (candidate && !m_candidateFlag) {
        m_candidateFlag = true;
        QTimer::singleShot(0, this, [this] { startDetached(enrollPrompt()); });
    }
}

QCoro::Task<void> TrustPrompts::enrollRequestPrompt()
{
    TabRef tab = m_shown();
    const std::optional<Subject> subject = requestOf(tab);
    // The request may have gone between check() and this call. The flag must be cleared on this
    // way out too, or no later request would be asked.
    if (!m_window || !subject) {
        m_requestFlag = false;
        co_return;
    }
    QPointer<TrustPrompts> self(this);
    m_askedRequest = subject;
    // Dereferencing without a test holds because requestOf() has just found the request and
    // nothing is awaited in between.
    auto* dialog = new EnrollRequestDialog(*tab, *tab->session()->auth().enrollRequest(), m_window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_requestDialog = dialog;
    auto answered = dialogResult(dialog, [dialog] { dialog->open(); });
    const int result = co_await std::move(answered);
    // The prompts object may have been destroyed during the wait; no member may be touched before
    // this test.
    if (!self)
        co_return;
    // Cleared before anything below, because check() starts a new prompt only while the flag is
    // off.
    m_requestFlag = false;
    m_requestDialog = nullptr;
    m_askedRequest.reset();
    if (m_focusRemote)
        m_focusRemote();
    // A question closed because its request went answers nothing; the desk's request, if it
    // is still there, is asked again when that desk is shown.
    if (result == SessionBoundDialog::closedOutside || !tab || requestOf(tab) != subject) {
        // The flag kept check() from asking about a request that arrived while the old dialog was
        // ending, so it is looked at again now.
        if (tab && requestOf(tab))
            check();
        co_return;
    }
    // Only the Trust answer accepts; a dialog the user dismisses in another way declines.
    const bool accept = result == QDialog::Accepted;
    m_run([tab, accept, subject]() -> QCoro::Task<void> {
        // Tested again when m_run starts this, so that an answer cannot reach a request that
        // replaced the one shown.
        if (!tab || requestOf(tab) != subject)
            co_return;
        auto answering = tab->session()->auth().answerEnroll(accept);
        co_await std::move(answering);
    });
}

QCoro::Task<void> TrustPrompts::enrollPrompt()
{
    TabRef tab = m_shown();
    const std::optional<Subject> subject = candidateOf(tab);
    if (!m_window || !subject) {
        m_candidateFlag = false;
        co_return;
    }
    QPointer<TrustPrompts> self(this);
    m_askedCandidate = subject;
    const EnrollCandidate candidate = *tab->session()->hostAuth().enrollCandidate();
    // Read once, so that the note about paused input in the dialog and the actual pausing below
    // agree.
    const bool live = tab->session()->remoteControlLive();
    // Created without a parent, so this coroutine owns it until the dialog takes it. The shared
    // QPointer lets the lambda and this frame both see when the dialog has deleted it.
    auto header = std::make_shared<QPointer<QWidget>>(new QWidget);
    {
        auto* column = new QVBoxLayout(header->data());
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(
            wrappedLabel(header->data(), QStringLiteral("Check that the controller shows exactly this fingerprint:")));
        column->addWidget(
            fingerprintLabel(header->data(), candidate.fingerprint(), QStringLiteral("enroll-candidate-fingerprint")));
        column->addWidget(
            wrappedLabel(header->data(), QStringLiteral("It may then open this desk without approval and:")));
    }
    // The question runs as a task without a result, so its answer comes back through this shared
    // value. It stays empty when the user cancels or the question was not run.
    auto chosen = std::make_shared<std::optional<QStringList>>();
    QPointer<QWidget> window = m_window;
    auto ask = [self, window, header, chosen, live, name = candidate.name]() -> QCoro::Task<void> {
        auto asking = showCapabilityDialog(window,
                                           {kScreenView, QStringLiteral("input.control"), QStringLiteral("chat")},
                                           live ? std::optional<QString>(remoteInputPausedNote()) : std::nullopt,
                                           QStringLiteral("Trust ") + name + QStringLiteral(" for unattended access?"),
                                           QStringLiteral("Trust device"), header->data(), [self](QDialog* dialog) {
                                               if (self)
                                                   self->m_capabilityDialog = dialog;
                                           });
        *chosen = co_await std::move(asking);
    };
    if (live) {
        auto asking = tab->desk.pauseRemoteInputWhile(std::move(ask), subject->first);
        co_await std::move(asking);
    } else {
        // A lambda coroutine reads its captures from the lambda object, so `ask` must outlive the
        // wait; as a local of this frame it does.
        auto asking = ask();
        co_await std::move(asking);
    }
    // A header the dialog never took (it was not shown) goes here.
    if (*header && !(*header)->parent())
        delete header->data();
    if (!self)
        co_return;
    m_candidateFlag = false;
    m_capabilityDialog = nullptr;
    m_askedCandidate.reset();
    // Read and reset together, so that the mark cannot carry over to the next candidate.
    const bool closedOutside = std::exchange(m_candidateClosedOutside, false);
    if (!tab)
        co_return;
    if (closedOutside || candidateOf(tab) != subject) {
        // The user confirmed, but the candidate went before the answer could be used, so they are
        // told. After a cancel or a close from outside there is no choice to report.
        if (*chosen)
            tab->desk.notify(QStringLiteral("The session ended before the device was added; nothing was stored."));
        // A candidate that is still pending, or a new one, had no prompt while the flag was set;
        // check() can start one now if its tab is shown.
        if (candidateOf(tab))
            check();
        co_return;
    }
    const std::optional<QStringList> rights = *chosen;
    m_run([tab, rights, subject]() -> QCoro::Task<void> {
        if (!tab || candidateOf(tab) != subject)
            co_return;
        SessionHostAuth& trust = tab->session()->hostAuth();
        // No rights means the user cancelled: the candidate is dropped, so that the next check()
        // does not ask about it again. A close from outside does not get here and leaves the
        // candidate pending.
        if (!rights) {
            trust.cancelEnroll();
            co_return;
        }
        auto confirming = trust.confirmEnroll(*rights);
        co_await std::move(confirming);
    });
}

} // namespace fv
