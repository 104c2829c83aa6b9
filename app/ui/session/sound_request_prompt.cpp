/*
 * Watches the shown tab for a pending sound request, puts it to the user in a dialog and passes
 * the answer on. check() compares the pending id with the asked one, closes an outdated question
 * and schedules ask() on the event loop. ask() waits for the dialog and hands the answer to m_run
 * if the same id still waits. m_flag stays set from the scheduling until the dialog has ended, so
 * one question runs at a time.
 */
#include "ui/session/sound_request_prompt.h"

#include "desk/desk.h"
#include "platform/async.h"
#include "session/session_media.h"
#include "ui/session/session_bound_dialog.h"
#include "ui/tabs/tab_list.h"

#include <QTimer>

#include <utility>

namespace fv {

namespace {

std::optional<PendingSoundRequest> pendingOf(SessionTab* tab)
{
    if (!tab || !tab->session())
        return std::nullopt;
    return tab->session()->media().pendingSoundRequest();
}

} // namespace

SoundRequestPrompt::SoundRequestPrompt(std::function<SessionTab*()> shown, QWidget* window, ActionRunner run,
                                       QObject* parent)
    : QObject(parent), m_shown(std::move(shown)), m_window(window), m_run(std::move(run))
{
}

void SoundRequestPrompt::check()
{
    const std::optional<PendingSoundRequest> pending = pendingOf(m_shown());
    const std::optional<QString> pendingId = pending ? std::optional<QString>(pending->id) : std::nullopt;
    if (m_flag && m_dialog && pendingId != m_askedId) {
        // Emptying the member first keeps a further check() from scheduling a second close of the
        // same dialog.
        QPointer<QDialog> dialog = std::exchange(m_dialog, nullptr);
        QTimer::singleShot(0, dialog.data(), [dialog] {
            if (dialog && dialog->isVisible())
                dialog->done(SessionBoundDialog::closedOutside);
        });
    }
    if (pending && !m_flag) {
        m_flag = true;
        QTimer::singleShot(0, this, [this] { startDetached(ask()); });
    }
}

QCoro::Task<void> SoundRequestPrompt::ask()
{
    // Read afresh, because the shown tab may have changed since check() scheduled this.
    TabRef tab = m_shown();
    const std::optional<PendingSoundRequest> pending = pendingOf(tab.get());
    if (!m_window || !pending) {
        m_flag = false;
        co_return;
    }
    QPointer<SoundRequestPrompt> self(this);
    m_askedId = pending->id;
    auto asking = askSoundRequest(m_window, *tab, pending->peerName, [self](QDialog* dialog) {
        if (self)
            self->m_dialog = dialog;
    });
    const std::optional<bool> answer = co_await std::move(asking);
    if (!self)
        co_return;
    m_flag = false;
    m_dialog = nullptr;
    m_askedId.reset();
    const std::optional<PendingSoundRequest> now = pendingOf(tab.get());
    if (!now || now->id != pending->id)
        co_return;
    const QString id = pending->id;
    const bool allow = answer.value_or(false);
    m_run([tab, allow, id]() -> QCoro::Task<void> {
        // The tab and its session are tested once more, because m_run decides when this starts.
        if (!tab || !tab->session())
            co_return;
        auto answering = tab->session()->media().answerSoundRequest(allow, id);
        co_await std::move(answering);
    });
}

} // namespace fv
