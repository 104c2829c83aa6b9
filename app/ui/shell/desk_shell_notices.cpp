// The shell's ways of telling the user: the bar notice of the session toolbar and snack bars;
// and what a click on a system notification does.
#include "ui/shell/desk_shell.h"
#include "ui/shell/shell_session.h"

#include "text/notice_text.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "ui/session/snack_host.h"
#include "ui/shell/shell_rules.h"
#include "ui/shell/snack_bar.h"
#include "platform/desk_attention.h"
#include "platform/window_control.h"
#include "platform/errors.h"
#include "session/session_minimize.h"

namespace fv {

namespace {
// Carries the session screens' requests over to the shell. The two calls take different routes:
// `showNotice` puts up a snack bar even while the session toolbar is on screen, whereas `snack`
// lets the shell choose between the bar notice and a snack bar. It holds a plain reference, so it
// must not be used after the shell is gone.
class ShellSnackHost : public SnackHost {
public:
    explicit ShellSnackHost(DeskShell& shell) : m_shell(shell) {}
    void showNotice(const QString& text, int durationMs) override
    {
        m_shell.showNotice(SnackSpec{.text = text, .closeIcon = false, .durationMs = durationMs});
    }
    void snack(const QString& text, const QString& actionLabel, std::function<void()> onAction) override
    {
        // An empty label means no action: it becomes `nullopt`, so the shell doesn't get an action
        // with a blank caption.
        m_shell.snack(text, actionLabel.isEmpty() ? std::nullopt : std::optional(actionLabel), std::move(onAction));
    }

private:
    DeskShell& m_shell;
};
} // namespace

std::unique_ptr<SnackHost> shellSnackHost(DeskShell& shell)
{
    return std::make_unique<ShellSnackHost>(shell);
}

bool DeskShell::noticesInBar()
{
    SessionTab& c = client();
    return !c.host() && c.active() && m_page == homePage;
}

// There is one bar notice at a time, so a new one replaces the text, the action and the timer
// together. The old timer is stopped first, or its timeout would clear the newer notice early.
void DeskShell::showBarNotice(const QString& text, std::optional<QString> action, std::function<void()> onAction)
{
    if (m_barNoticeTimer)
        m_barNoticeTimer->stop();
    m_barNotice = BarNotice{noticeText(text), std::move(action), std::move(onAction)};
    m_barNoticeTimer = m_clock->singleShot(
        6000, [this] { clearBarNotice(); }, this);
    Q_EMIT barNoticeChanged();
    markForRebuild();
}

void DeskShell::clearBarNotice()
{
    if (m_barNoticeTimer) {
        m_barNoticeTimer->stop();
        // The timer may be the caller: let it go once its signal has returned.
        m_barNoticeTimer.release()->deleteLater();
    }
    // With no text shown there is nothing to announce, so clearing twice emits no second signal
    // and causes no rebuild.
    if (m_barNotice.text.isEmpty())
        return;
    m_barNotice = BarNotice{};
    Q_EMIT barNoticeChanged();
    markForRebuild();
}

QPointer<SnackBar> DeskShell::showNotice(const SnackSpec& spec)
{
    return m_snacks->show(spec);
}

void DeskShell::removeSnackBars()
{
    m_snacks->removeAll();
}

QPointer<SnackBar> DeskShell::currentSnackBar() const
{
    return m_snacks->current();
}

// Without a `session` the text is shown whichever session is current. The session is tied to the
// count only on the snack bar route; a bar notice isn't counted.
void DeskShell::snack(const QString& text, std::optional<QString> action, std::function<void()> onAction,
                      std::optional<QString> session)
{
    // A snack of a session that is no longer shown is dropped.
    if (session && session != client().currentSessionId())
        return;
    if (noticesInBar()) {
        showBarNotice(text, std::move(action), std::move(onAction));
        return;
    }
    QPointer<SnackBar> bar = showNotice(
        SnackSpec{.text = text, .action = std::move(action), .onAction = std::move(onAction)});
    if (session)
        sessionSnack(bar);
}

void DeskShell::sessionSnack(QPointer<SnackBar> bar)
{
    if (!bar)
        return;
    ++m_sessionSnacksCount;
    // The id is captured at opening so that a late close can't lower another session's count. If
    // two bars were counted under one id and the id has changed since, closing them leaves the
    // count as it is.
    const std::optional<QString> noted = m_sessionSnacksId;
    connect(bar, &SnackBar::closed, this, [this, noted] {
        if (m_sessionSnacksCount > 0 && m_sessionSnacksId == noted)
            --m_sessionSnacksCount;
    });
}

void DeskShell::sessionNotice(const QString& text, const std::optional<QString>& sessionId)
{
    if (!sessionId || client().currentSessionId() != sessionId)
        return;
    if (noticesInBar()) {
        Session* session = client().session();
        if (session && session->minimize().offersMinimizeFor(text)) {
            showBarNotice(text, QStringLiteral("Minimize it"), [this] {
                // The session is looked up again at the click, because it may have ended or
                // changed while the notice was up. A failed minimize replaces the notice with the
                // error's text.
                if (Session* current = client().session()) {
                    try {
                        current->minimize().minimizeHostApp();
                    } catch (const StateError& error) {
                        showBarNotice(error.text());
                    }
                }
            });
            return;
        }
        showBarNotice(text);
        return;
    }
    sessionSnack(showNotice(
        SnackSpec{.text = text, .closeIcon = false, .durationMs = 5000, .key = QStringLiteral("session-notice")}));
}

void DeskShell::withdrawNote(const QString& id)
{
    startDetached(m_attention->withdraw(id));
    // Attention is dropped only when this call removes the last pending note. With two pending,
    // the first withdrawal keeps it and the second ends it; an id that isn't pending changes
    // nothing here.
    if (m_pendingNotes.remove(id) && m_pendingNotes.isEmpty())
        startDetached(m_attention->attention(false));
}

void DeskShell::postNote(const AttentionNote& note)
{
    m_pendingNotes.insert(note.id);
    // The note and the guarded pointer are parameters, not captures: a coroutine keeps its
    // parameters in its own frame, while captures would die with the temporary lambda.
    startDetached([](QPointer<DeskAttention> attention, AttentionNote note) -> QCoro::Task<void> {
        if (!attention)
            co_return;
        auto posting = attention->notify(std::move(note));
        co_await std::move(posting);
    }(m_attention, note));
    startDetached(m_attention->attention(true));
}

bool DeskShell::windowFocused() const
{
    if (m_lifecycle && *m_lifecycle != Lifecycle::resumed)
        return false;
    // A focus state not yet known counts as focused.
    return m_attention->windowFocus.value_or(true);
}

void DeskShell::attentionActivated(const QString& id)
{
    startDetached(WindowControl::present(m_windowChannel));
    startDetached(m_attention->present());
    m_pendingNotes.remove(id);
    // The notification of a chat message or of a file offer opens the chat and files panel.
    if ((id.startsWith(QLatin1String("chat:")) || id.startsWith(QLatin1String("offer:"))) && m_session)
        m_session->openChat();
}

} // namespace fv
