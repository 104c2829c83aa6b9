/*
 * Carries chat and clipboard text between the two desks over the session's control channel.
 * `install` registers the handlers for incoming messages, while the sending methods check the
 * rights and pass their JSON to `sendControl`. A controller's clipboard request is remembered by
 * id; the host answers with the text or a reason, both naming that id, and either answer clears
 * it. Chat from both sides lands in one bounded list, and the ids of received messages are kept so
 * that a repeat is dropped. What the screens show is announced with `changed`.
 */
#include "session/session_chat.h"

#include "session/control_channel.h"
#include "session/message_checks.h"
#include "session/session.h"
#include "session/session_link.h"
#include "platform/clipboard_text.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "text/capability.h"
#include "text/text_rules.h"

#include <QDateTime>
#include <QUuid>

namespace fv {

using Json = nlohmann::ordered_json;

namespace {

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

const QString kDirectionRefused = QStringLiteral("Clipboard sharing is not allowed in this direction");
const QString kNotShared = QStringLiteral("The host has not shared its clipboard");

// The first `limit` UTF-16 code units of `text`, without a surrogate pair split at the cut.
QString leftUnits(const QString& text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    QString left = text.left(limit);
    // A cut can fall inside a pair. With a limit of 4, "abc" followed by an emoji has 5 units,
    // `left` ends in the emoji's first half, and the chop leaves "abc".
    if (left.back().isHighSurrogate())
        left.chop(1);
    return left;
}

} // namespace

SessionChat::SessionChat(Session& session, SessionLink& link) : m_session(session), m_link(link) {}

void SessionChat::install(ControlChannel& channel)
{
    // The handlers hold a plain pointer to this object, so the channel must not call them once it
    // is gone.
    channel.handle(QStringLiteral("chat"), [this](Json message) { return receiveChat(std::move(message)); });
    channel.handle(QStringLiteral("clipboard"), [this](Json message) { return receiveClipboard(std::move(message)); });
    channel.handle(QStringLiteral("clipboard.request"),
                   [this](Json message) { return answerClipboardRequest(std::move(message)); });
    channel.handle(QStringLiteral("clipboard.unavailable"),
                   [this](Json message) { return receiveUnavailable(std::move(message)); });
}

// The gate for both directions of chat and clipboard: a controller passes at once, a host only
// when `hostAuthorized` says so. Capabilities are checked separately by the callers.
bool SessionChat::allowedHere() const
{
    return !m_session.host() || m_session.hostAuthorized();
}

void SessionChat::setChatInView(bool inView)
{
    // Opening the chat clears the unread count, and while it stays in view `receiveChat` adds
    // nothing to it. Closing it leaves the count as it is.
    m_inView = inView;
    if (inView)
        m_unread = 0;
    Q_EMIT changed();
}

void SessionChat::setClipboardStatus(const QString& text)
{
    // A new status replaces the host's action note, while an empty text only clears the status. No
    // signal is emitted here, so the callers in this class emit `changed` afterwards.
    m_clipboardStatus = text;
    if (!text.isEmpty())
        m_session.clearHostActionNote();
}

void SessionChat::addMessage(ChatEntry entry)
{
    // Stamped with this desk's clock, so a received entry shows when it arrived and not the
    // partner's "sentAt".
    entry.atMs = m_link.deskClock().nowMs();
    m_messages.push_back(std::move(entry));
    while (qsizetype(m_messages.size()) > maxEntries)
        m_messages.pop_front();
    // The queue keeps the order and the set answers lookups, so both must lose the same id. Once
    // more than `maxEntries` ids are held the oldest is forgotten, and a repeat of that one would
    // count as new.
    while (qsizetype(m_messageIds.size()) > maxEntries) {
        m_knownIds.remove(m_messageIds.front());
        m_messageIds.pop_front();
    }
}

void SessionChat::chat(const QString& text)
{
    if (!allowedHere() || m_session.pending())
        return;
    if (!m_session.state().capabilities().contains(Capability::chat))
        return;
    // Trimming only serves the test for blank text; what is sent keeps its spaces. The limit
    // counts UTF-8 bytes, so "é" takes 2 of them.
    if (trimJs(text).isEmpty() || utf8Length(text) > maxTextBytes)
        return;
    Json message = Json::object();
    message["v"] = 1;
    message["type"] = "chat";
    message["id"] = newId().toStdString();
    message["text"] = text.toStdString();
    message["sentAt"] =
        QDateTime::fromMSecsSinceEpoch(m_link.deskClock().nowMs(), Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
    m_session.sendControl(message);
    addMessage(ChatEntry{QStringLiteral("You"), text, true});
    Q_EMIT changed();
}

QCoro::Task<void> SessionChat::receiveChat(Json message)
{
    if (!allowedHere() || !m_session.state().capabilities().contains(Capability::chat))
        co_return;
    const auto text = message.find("text");
    if (text == message.end() || !text->is_string())
        throw FormatError(QStringLiteral("The chat message has no text."));
    // The JSON string holds UTF-8, so `size()` is a byte count and matches the sender's limit.
    // Text that is too long is dropped silently, whereas missing text throws.
    if (qsizetype(text->get_ref<const std::string&>().size()) > maxTextBytes)
        co_return;
    const auto id = message.find("id");
    // A message without a string id is still accepted, but a repeat of it can't be recognised. The
    // id is stored before `addMessage`, which trims the id list.
    if (id != message.end() && id->is_string()) {
        const QString key = QString::fromStdString(id->get<std::string>());
        if (m_knownIds.contains(key))
            co_return;
        m_knownIds.insert(key);
        m_messageIds.push_back(key);
    }
    const auto name = m_session.peerRawName();
    const QString sender = name && !trimJs(*name).isEmpty() ? *name : QStringLiteral("Partner");
    addMessage(ChatEntry{sender, QString::fromStdString(text->get<std::string>()), false});
    m_session.noteActivity();
    if (!m_inView)
        ++m_unread;
    Q_EMIT changed();
}

bool SessionChat::clipboardDirection(bool outgoing) const
{
    // `outgoing` is seen from this desk: true means host to controller on the host, and controller
    // to host on the controller.
    if (!allowedHere())
        return false;
    return clipboardAllowed(m_session.capabilities(), m_session.active(), m_session.host(), outgoing);
}

// An empty result means the text may be sent. With `answering` the sentence is written for the
// partner's screen; otherwise it completes "Clipboard text not sent: ". The key is looked for
// before the size, so a long text holding it is reported for the key.
QString SessionChat::refusal(const QString& text, bool answering) const
{
    if (text.isEmpty())
        return answering ? QStringLiteral("The remote clipboard has no text")
                         : QStringLiteral("your clipboard has no text");
    if (m_link.holdsAuthenticatorKey(text))
        return answering
            ? QStringLiteral("The remote clipboard holds that desk's authenticator key, which is never sent")
            : QStringLiteral("it holds this desk's authenticator key");
    if (utf8Length(text) > maxTextBytes)
        return answering ? QStringLiteral("The remote clipboard text exceeds 16 KiB")
                         : QStringLiteral("it exceeds 16 KiB");
    return QString();
}

Json SessionChat::clipboardMessage(const QString& text, const QString& inReplyTo) const
{
    Json message = Json::object();
    message["v"] = 1;
    message["type"] = "clipboard";
    message["id"] = newId().toStdString();
    // Left out for text sent unasked; present, it lets the requester match the answer to its
    // request.
    if (!inReplyTo.isEmpty())
        message["inReplyTo"] = inReplyTo.toStdString();
    message["text"] = text.toStdString();
    message["sentAt"] =
        QDateTime::fromMSecsSinceEpoch(m_link.deskClock().nowMs(), Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
    return message;
}

void SessionChat::sendClipboard()
{
    if (!clipboardDirection(true))
        throw StateError(kDirectionRefused);
    // The clipboard is read synchronously, right after the direction was checked.
    const ClipboardText* clipboard = m_link.systemClipboard();
    // Read once into a local, so the text that was checked is exactly the text that is sent. A
    // missing clipboard is treated as an empty one.
    const QString text = clipboard ? clipboard->text() : QString();
    if (const QString reason = refusal(text, false); !reason.isEmpty()) {
        setClipboardStatus(QStringLiteral("Clipboard text not sent: ") + reason);
    } else {
        m_session.sendControl(clipboardMessage(text, QString()));
        setClipboardStatus(QStringLiteral("Clipboard text sent"));
    }
    Q_EMIT changed();
}

void SessionChat::requestClipboard()
{
    if (m_session.host() || !clipboardDirection(false))
        throw StateError(kNotShared);
    const QString id = newId();
    // Remembered before the request goes out, so its answer can be matched. When the list is full
    // the oldest id goes, and a later "unavailable" for that one is ignored.
    m_requests << id;
    while (m_requests.size() > maxPendingRequests)
        m_requests.removeFirst();
    Json message = Json::object();
    message["v"] = 1;
    message["type"] = "clipboard.request";
    message["id"] = id.toStdString();
    m_session.sendControl(message);
    setClipboardStatus(QStringLiteral("Requesting the remote clipboard…"));
    Q_EMIT changed();
}

QCoro::Task<void> SessionChat::answerClipboardRequest(Json message)
{
    if (!m_session.host() || !allowedHere())
        co_return;
    // Counted before the message is checked, so even a malformed request from the partner resets
    // nothing but still registers as activity.
    m_session.noteActivity();
    const auto id = message.find("id");
    if (id == message.end() || !id->is_string())
        co_return;
    const QString requestId = QString::fromStdString(id->get<std::string>());
    // The id is echoed in the answer, so its length is bounded first. Without a usable id there is
    // nothing to reply to and the request is dropped; a refusal further down is always answered,
    // so the controller learns the outcome.
    if (requestId.size() > maxRequestIdLength)
        co_return;
    auto unavailable = [&](const QString& reason) {
        Json answer = Json::object();
        answer["v"] = 1;
        answer["type"] = "clipboard.unavailable";
        answer["inReplyTo"] = requestId.toStdString();
        answer["reason"] = reason.toStdString();
        m_session.sendControl(answer);
    };
    if (!clipboardDirection(true)) {
        unavailable(kNotShared);
        co_return;
    }
    const ClipboardText* clipboard = m_link.systemClipboard();
    const QString text = clipboard ? clipboard->text() : QString();
    if (const QString reason = refusal(text, true); !reason.isEmpty()) {
        unavailable(reason);
        co_return;
    }
    m_session.sendControl(clipboardMessage(text, requestId));
    setClipboardStatus(QStringLiteral("Clipboard text shared with your partner on request"));
    Q_EMIT changed();
}

QCoro::Task<void> SessionChat::receiveClipboard(Json message)
{
    if (!allowedHere())
        co_return;
    if (m_session.host())
        m_session.noteActivity();
    if (!validClipboard(message) || !clipboardDirection(false))
        co_return;
    if (!m_session.host()) {
        const auto reply = message.find("inReplyTo");
        // Text is accepted without a matching request, since the host may also send it unasked.
        // Removing the id only settles the request, so a later "unavailable" for it has no effect.
        if (reply != message.end() && reply->is_string())
            m_requests.removeAll(QString::fromStdString(reply->get<std::string>()));
    }
    if (ClipboardText* clipboard = m_link.systemClipboard())
        clipboard->setText(QString::fromStdString(message["text"].get<std::string>()));
    setClipboardStatus(m_session.host() ? QStringLiteral("Partner text placed on this clipboard")
                                        : QStringLiteral("Remote clipboard copied to this device"));
    Q_EMIT changed();
}

QCoro::Task<void> SessionChat::receiveUnavailable(Json message)
{
    if (m_session.host())
        co_return;
    const auto reply = message.find("inReplyTo");
    if (reply == message.end() || !reply->is_string())
        co_return;
    const QString id = QString::fromStdString(reply->get<std::string>());
    // Only a request still open may change the status; a late, repeated or unknown answer would
    // otherwise overwrite a newer line.
    if (!m_requests.contains(id))
        co_return;
    m_requests.removeAll(id);
    const auto reason = message.find("reason");
    const QString text = reason == message.end() ? QStringLiteral("Remote clipboard unavailable") : jsonText(*reason);
    // The reason is the partner's text, so it is cut to `maxReasonLength` before it is shown.
    setClipboardStatus(leftUnits(text, maxReasonLength));
    Q_EMIT changed();
}

} // namespace fv
