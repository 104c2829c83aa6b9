#include "ui/session/sound_request_prompt.h"

#include "desk/desk.h"
#include "platform/async.h"
#include "session/session_media.h"
#include "ui/session/session_bound_dialog.h"

#include <QTimer>

#include <utility>

namespace fv {

namespace {

std::optional<PendingSoundRequest> pendingOf(Desk* client)
{
    if (!client || !client->session())
        return std::nullopt;
    return client->session()->media().pendingSoundRequest();
}

} // namespace

SoundRequestPrompt::SoundRequestPrompt(std::function<Desk*()> shown, QWidget* window, ActionRunner run, QObject* parent)
    : QObject(parent), m_shown(std::move(shown)), m_window(window), m_run(std::move(run))
{
}

void SoundRequestPrompt::check()
{
    const std::optional<PendingSoundRequest> pending = pendingOf(m_shown());
    const std::optional<QString> pendingId = pending ? std::optional<QString>(pending->id) : std::nullopt;
    if (m_flag && m_dialog && pendingId != m_askedId) {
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
    QPointer<Desk> client = m_shown();
    const std::optional<PendingSoundRequest> pending = pendingOf(client);
    if (!m_window || !pending) {
        m_flag = false;
        co_return;
    }
    QPointer<SoundRequestPrompt> self(this);
    m_askedId = pending->id;
    auto asking = askSoundRequest(m_window, *client, pending->peerName, [self](QDialog* dialog) {
        if (self)
            self->m_dialog = dialog;
    });
    const std::optional<bool> answer = co_await std::move(asking);
    if (!self)
        co_return;
    m_flag = false;
    m_dialog = nullptr;
    m_askedId.reset();
    const std::optional<PendingSoundRequest> now = pendingOf(client);
    if (!now || now->id != pending->id)
        co_return;
    const QString id = pending->id;
    const bool allow = answer.value_or(false);
    m_run([client, allow, id]() -> QCoro::Task<void> {
        if (!client || !client->session())
            co_return;
        auto answering = client->session()->media().answerSoundRequest(allow, id);
        co_await std::move(answering);
    });
}

} // namespace fv
