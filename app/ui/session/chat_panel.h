#pragma once
// The "Chat & files" panel of a session: the messages of both sides as bubbles, the files of
// the session (log, transfer and its buttons, "Send file"), and the composer. One unsent draft
// per session is kept in `ChatDrafts`, which the shell owns, so a draft survives switching to
// another session and back. The helpers below give the chat button its label and badge.
#include <QFrame>
#include <QPointer>
#include <QString>
#include <deque>
#include <functional>
#include <optional>
#include <utility>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace fv {

class SessionTab;

class FilesPanel;
struct ChatEntry;

// Unsent composer texts by session id, at most `maxDrafts`, the oldest dropped first.
class ChatDrafts {
public:
    static constexpr int maxDrafts = 64;
    // Keeps `text` for `sessionId`; an empty text forgets the session's draft.
    void store(const QString& sessionId, const QString& text);
    // The draft of `sessionId`, removed from the store; "" when there is none.
    QString take(const QString& sessionId);
    void drop(const QString& sessionId);
    int size() const { return int(m_drafts.size()); }

private:
    std::deque<std::pair<QString, QString>> m_drafts; // oldest first
};

// A file offer waits for this desk's answer (not accepted, no save running).
bool offerWaiting(const SessionTab& tab);
// The badge of the chat button: "!" while an offer waits, else the unread count ("9+" from
// 10 on), "" when there is nothing.
QString chatBadgeText(int unread, bool offerWaits);
// "Chat & files", with the unread messages and a waiting offer for assistive technology.
QString chatFilesAccessibleName(int unread, bool offerWaits);
// The chat button's text: "Chat & files" with its badge.
QString chatFilesLabel(const SessionTab& tab);
// `text` as a button shows it: a button takes "&" for a keyboard mnemonic, "&&" for the sign.
QString literalButtonText(const QString& text);

// A message: its text, and under it the sender and the time it was logged.
class ChatBubble : public QFrame {
    Q_OBJECT
public:
    ChatBubble(const QString& text, const QString& sender, bool mine, std::optional<qint64> atMs,
               QWidget* parent = nullptr);
    bool mine() const { return m_mine; }

private:
    bool m_mine;
};

class ChatPanel : public QFrame {
    Q_OBJECT
public:
    static constexpr int panelWidth = 360;

    // `tab` and `drafts` must outlive the panel. The composer starts with the draft of the
    // tab's session and leaves its text there when the panel goes.
    ChatPanel(SessionTab& tab, ChatDrafts& drafts, QWidget* parent = nullptr);
    ~ChatPanel() override;

    FilesPanel* filesPanel() const { return m_files; }
    QLineEdit* composer() const { return m_composer; }
    // Sends the composer's text (Enter and the send button).
    void send();
    void refresh();

Q_SIGNALS:
    void closeRequested();

private:
    void rebuildMessages();

    SessionTab& m_tab;
    ChatDrafts& m_drafts;
    std::optional<QString> m_sessionId;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_list = nullptr;
    QVBoxLayout* m_listLayout = nullptr;
    FilesPanel* m_files = nullptr;
    QLineEdit* m_composer = nullptr;
    QPushButton* m_send = nullptr;
    QLabel* m_error = nullptr;
    int m_shownMessages = -1;
    const void* m_lastShown = nullptr;
};

} // namespace fv
