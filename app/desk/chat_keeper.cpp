/*
 * Copies new chat messages out of a session's log and writes them to transcripts later. keepChat
 * finds where the last hand-over stopped, packs the rest into a batch and queues write on the
 * chain. A batch holds copies of what it needs from the session, so the session may go before its
 * turn comes. The keeper itself may go too, which write checks through its QPointer.
 */
#include "desk/chat_keeper.h"

#include "desk/app_settings.h"
#include "platform/clock.h"
#include "service/api_error.h"
#include "session/files/transcript.h"
#include "session/session.h"
#include "text/desk_ids.h"
#include "text/i18n.h"

#include <QPointer>
#include <vector>

namespace fv {

ChatKeeper::ChatKeeper(AppSettings& settings, Clock& clock, QObject* parent)
    : QObject(parent), m_settings(settings), m_clock(clock)
{
}

// Defined here because the header only declares TranscriptWriter, and destroying the unique_ptr
// needs the complete type.
ChatKeeper::~ChatKeeper() = default;

void ChatKeeper::keepChat(const Session* session)
{
    if (!m_settings.keepChat)
        return;
    if (!session || session->id().isEmpty())
        return;
    const std::deque<ChatEntry>& log = session->chatPart().messages();
    if (log.empty())
        return;

    // The messages after the last one handed over, or the whole log when that one is gone.
    auto from = log.begin();
    if (const auto handed = m_handed.constFind(session->id()); handed != m_handed.constEnd()) {
        // The stored address is only compared, never followed, as its message may be gone. The
        // content must match too, because a later message can occupy the same address. With a, b,
        // c in the log and b handed over, the batch starts at c.
        for (auto it = log.begin(); it != log.end(); ++it)
            if (&*it == handed->entry && *it == handed->copy) {
                from = it + 1;
                break;
            }
    }
    if (from == log.end())
        return;
    Batch batch{std::vector<ChatEntry>(from, log.end()),
                session->id(),
                session->peerName(),
                formatDeskId(session->state().peer().deskId),
                session->state().createdAt().value_or(m_clock.now()),
                m_settings.chatFolder};
    // Marked at queueing, not after the write, so the next call does not queue the same messages
    // twice. Messages whose write fails are therefore not queued again.
    m_handed.insert(session->id(), Handed{&log.back(), log.back()});
    m_chain.enqueue([self = QPointer<ChatKeeper>(this), batch = std::move(batch)] { return write(self, batch); });
}

QCoro::Task<void> ChatKeeper::write(QPointer<ChatKeeper> self, Batch batch)
{
    try {
        QString folder;
        if (batch.folder && !batch.folder->isEmpty()) {
            folder = *batch.folder;
        } else {
            auto naming = defaultChatFolder();
            folder = co_await std::move(naming);
        }
        // The keeper may have been destroyed while the folder was awaited.
        if (!self)
            co_return;
        if (!self->m_writer || self->m_writer->folder() != folder)
            self->m_writer = std::make_unique<files::TranscriptWriter>(folder);
        for (const ChatEntry& entry : batch.messages) {
            // An entry without a positive time gets the time of writing.
            const QDateTime time = entry.atMs > 0 ? QDateTime::fromMSecsSinceEpoch(entry.atMs, Qt::UTC)
                                                  : self->m_clock.now();
            self->m_writer->append(files::TranscriptMessage{batch.sessionId, batch.peerName, batch.deskId, batch.start,
                                                            time, entry.self, entry.text});
        }
    } catch (...) {
        // An exception ends the batch at the failing message, but it is caught here and does not
        // reach the chain.
        const QString reason = userMessage(std::current_exception());
        if (self)
            Q_EMIT self->failed(trText(QStringLiteral("Chat history could not be written: {reason}"),
                                       {{QStringLiteral("reason"), reason}}));
    }
}

} // namespace fv
