#pragma once
// Keeps chat transcripts while the user asked for them (`AppSettings.keepChat`): each call of
// `keepChat` hands the messages of a desk's session that were not handed over yet to one
// `TranscriptWriter`, which writes one file per session in the chat folder (the setting, else
// `defaultChatFolder`). The writes of all sessions go one after another on one chain, so
// messages reach their files in log order; `keepChat` itself only queues. The writer is made
// again when the chat folder changes. A write that fails is told through `failed` and the
// chain goes on with the next one.
//
// The last message handed over is remembered per session by identity (its place in the log
// and its content), not by content alone: two equal messages in a row are both written. When
// it has left the log (the log keeps its newest 200), the whole log counts as new.
#include "platform/async.h"
#include "session/session_chat.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace fv {

class AppSettings;
class Clock;
class Session;

namespace files {
class TranscriptWriter;
}

class ChatKeeper : public QObject {
    Q_OBJECT
public:
    ChatKeeper(AppSettings& settings, Clock& clock, QObject* parent = nullptr);
    ~ChatKeeper() override;

    // Queues the new messages of `session`; nothing when transcripts are off, there is no
    // session or its chat log holds nothing new.
    void keepChat(const Session* session);
    // Every queued write has run.
    bool idle() const { return m_chain.idle(); }

Q_SIGNALS:
    // "Chat history could not be written: {reason}".
    void failed(const QString& text);

private:
    // Messages of one session with what their file needs.
    struct Batch {
        std::vector<ChatEntry> messages;
        QString sessionId;
        QString peerName;
        QString deskId;
        QDateTime start;
        std::optional<QString> folder;
    };
    static QCoro::Task<void> write(QPointer<ChatKeeper> self, Batch batch);

    struct Handed {
        const ChatEntry* entry = nullptr;
        ChatEntry copy;
    };

    AppSettings& m_settings;
    Clock& m_clock;
    std::unique_ptr<files::TranscriptWriter> m_writer;
    QHash<QString, Handed> m_handed;
    OrderedQueue m_chain;
};

} // namespace fv
