#pragma once
// The chat log and the clipboard text of one session. Chat messages and clipboard text travel
// as control messages; what may pass is decided by the session's capabilities: "chat" for chat,
// "clipboard.read" for text from the host to the controller, "clipboard.write" for text from
// the controller to the host. On a host nothing passes before an unattended controller is
// authorized. Neither chat nor clipboard text is ever written to a log.
#include <nlohmann/json.hpp>

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <deque>

namespace fv {

class ControlChannel;
class Session;
class SessionLink;

// One line of the chat log.
struct ChatEntry {
    QString sender; // "You" for this desk's own messages
    QString text;
    bool self = false;
    qint64 atMs = 0; // when it was logged, on the desk's clock
    bool operator==(const ChatEntry&) const = default;
};

class SessionChat : public QObject {
    Q_OBJECT
public:
    // Chat and clipboard texts: at most this many UTF-8 bytes.
    static constexpr qsizetype maxTextBytes = 16384;
    // Entries kept in the log, and ids of received messages remembered against duplicates.
    static constexpr qsizetype maxEntries = 200;
    // Clipboard requests of the controller awaiting an answer.
    static constexpr qsizetype maxPendingRequests = 16;
    // Ids of clipboard requests a host answers: at most this many UTF-16 code units.
    static constexpr qsizetype maxRequestIdLength = 128;
    // A refusal reason from the host is shown cut to this many UTF-16 code units.
    static constexpr qsizetype maxReasonLength = 200;

    SessionChat(Session& session, SessionLink& link);

    // Puts the handlers of "chat", "clipboard", "clipboard.request" and "clipboard.unavailable"
    // into `channel`'s table.
    void install(ControlChannel& channel);

    // ---- What the screens show
    const std::deque<ChatEntry>& messages() const { return m_messages; }
    int unreadChat() const { return m_unread; }
    bool chatInView() const { return m_inView; }
    // The chat panel is shown (or hidden); showing it marks everything read.
    void setChatInView(bool inView);
    const QString& clipboardStatus() const { return m_clipboardStatus; }
    const QStringList& clipboardRequests() const { return m_requests; }
    // Whether clipboard text may leave this desk (`outgoing`) or arrive at it now.
    bool clipboardDirection(bool outgoing) const;

    // ---- Verbs
    // Sends a chat message and logs it; does nothing when it may not be sent.
    void chat(const QString& text);
    // Sends this desk's clipboard text; a StateError when that direction is not allowed. Text
    // that may not go (none, too long, an authenticator key) is reported in the status.
    void sendClipboard();
    // The controller asks for the host's clipboard; a StateError on the host or when text may
    // not come this way.
    void requestClipboard();
    // The host took back "clipboard.read": the requests awaiting an answer are forgotten.
    void forgetClipboardRequests() { m_requests.clear(); }

Q_SIGNALS:
    void changed();

private:
    void addMessage(ChatEntry entry);
    void setClipboardStatus(const QString& text);
    QCoro::Task<void> receiveChat(nlohmann::ordered_json message);
    QCoro::Task<void> receiveClipboard(nlohmann::ordered_json message);
    QCoro::Task<void> answerClipboardRequest(nlohmann::ordered_json message);
    QCoro::Task<void> receiveUnavailable(nlohmann::ordered_json message);
    // Why `text` may not leave this desk, or "" when it may; the reasons are the host's answers
    // to a request (`answering`) or this desk's own status.
    QString refusal(const QString& text, bool answering) const;
    nlohmann::ordered_json clipboardMessage(const QString& text, const QString& inReplyTo) const;
    bool allowedHere() const;

    Session& m_session;
    SessionLink& m_link;
    std::deque<ChatEntry> m_messages;
    std::deque<QString> m_messageIds;
    QSet<QString> m_knownIds;
    int m_unread = 0;
    bool m_inView = false;
    QString m_clipboardStatus;
    QStringList m_requests; // oldest first
};

} // namespace fv
