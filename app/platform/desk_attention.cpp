/*
 * Exchanges notification, urgency and focus messages with the native side over a method channel.
 * start installs handleCall as the channel's handler and then queries the current focus; stop
 * removes the handler. m_shownNotes holds the ids confirmed as shown: notify adds them, a click or
 * withdraw takes them out. Coroutines keep QPointers, because the object or a channel may be gone
 * when an answer arrives.
 */
#include "platform/desk_attention.h"

#include "platform/async.h"

#include <QUrl>

namespace fv {

namespace {
// The first `count` code points of `text`, never cutting a surrogate pair.
QString leadingCodePoints(const QString& text, int count)
{
    qsizetype i = 0;
    // A surrogate pair advances two UTF-16 units but counts once; a lone surrogate advances one.
    // For a letter followed by an emoji and a count of 2, i goes 0, 1, 3.
    for (int n = 0; n < count && i < text.size(); ++n)
        i += (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ? 2 : 1;
    return text.left(i);
}

qsizetype codePointCount(const QString& text)
{
    qsizetype n = 0;
    // Steps exactly as leadingCodePoints does, so the length test and the cut in chatNote agree.
    for (qsizetype i = 0; i < text.size(); ++n)
        i += (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ? 2 : 1;
    return n;
}
} // namespace

QVariantMap AttentionNote::toMap() const
{
    QVariantMap map{{QStringLiteral("id"), id}, {QStringLiteral("title"), title}, {QStringLiteral("body"), body}};
    if (action)
        map.insert(QStringLiteral("action"), *action);
    return map;
}

AttentionNote offerNote(const QString& transferId, const QString& peerName, const QString& fileName,
                        const QString& sizeText)
{
    // The id follows from the transfer alone: transfer "7" gives "offer:7", and withdraw needs
    // that same string.
    return {QStringLiteral("offer:") + transferId, QStringLiteral("Incoming file — Farolivent"),
            peerName + QStringLiteral(" wants to send you ") + fileName + QStringLiteral(" (") + sizeText
                + QStringLiteral(")"),
            QStringLiteral("Review")};
}

AttentionNote chatNote(const QString& sessionId, const QString& peerName, const QString& text)
{
    // 80 code points pass whole; at 81 the first 79 are kept and the ellipsis makes it 80 again.
    const QString body = codePointCount(text) > 80 ? leadingCodePoints(text, 79) + QStringLiteral("…") : text;
    return {QStringLiteral("chat:") + sessionId, QStringLiteral("New message from ") + peerName, body,
            QStringLiteral("Open")};
}

AttentionNote savedNote(const QString& serial, const QString& fileName, const QString& folderLabel)
{
    return {QStringLiteral("saved:") + serial,
            QStringLiteral("Saved ") + fileName + QStringLiteral(" to ") + folderLabel,
            QStringLiteral("Received in Farolivent and SHA-256 verified. Click to open the folder."),
            QStringLiteral("Open folder")};
}

QString soundNoteId(const QString& requestId)
{
    return QStringLiteral("sound:") + requestId;
}

DeskAttention::DeskAttention(MethodChannel* channel, MethodChannel* urlLauncher, QObject* parent)
    : QObject(parent), m_channel(channel ? channel : MethodChannels::instance().channel(MethodChannels::attention)),
      m_urlLauncher(urlLauncher ? urlLauncher : MethodChannels::instance().channel(urlLauncherChannel))
{
}

DeskAttention::~DeskAttention()
{
    stop();
}

void DeskAttention::start()
{
    // A repeated start does nothing until stop has run, so the handler is installed and the focus
    // queried once per start.
    if (m_started || !m_channel)
        return;
    m_started = true;
    // The handler belongs to the channel and may be called after this object is gone; it then
    // answers notImplemented.
    QPointer<DeskAttention> self(this);
    m_channel->setAppHandler([self](QString method, QVariant argument) -> QCoro::Task<MethodResult> {
        if (!self)
            co_return MethodResult::notImplemented();
        co_return self->handleCall(method, argument);
    });
    // Queried after the handler is in place, so a focus change during the query still reaches
    // handleCall.
    startDetached(readFocus());
}

void DeskAttention::stop()
{
    if (!m_started)
        return;
    // Ids in m_shownNotes are kept, so notes shown earlier can still be withdrawn after a stop.
    m_started = false;
    if (m_channel)
        m_channel->setAppHandler({});
}

QCoro::Task<void> DeskAttention::readFocus()
{
    QPointer<DeskAttention> self(this);
    QPointer<MethodChannel> channel = m_channel;
    if (!channel)
        co_return;
    auto call = channel->invoke(QStringLiteral("focused"));
    const MethodResult result = co_await std::move(call);
    // `self` is tested first, since members must not be touched once the object is destroyed. An
    // answer that is not a bool leaves the focus unknown.
    if (!self || !result.isSuccess() || result.value.typeId() != QMetaType::Bool)
        co_return;
    // A focus report that arrived meanwhile is newer than this answer.
    if (!windowFocus)
        windowFocus = result.value.toBool();
}

MethodResult DeskAttention::handleCall(const QString& method, const QVariant& argument)
{
    if (method == QLatin1String("focus")) {
        if (argument.typeId() == QMetaType::Bool) {
            // Stored before onFocus runs, so the callback already reads the new state. An argument
            // of another type changes nothing but is still answered with success.
            windowFocus = argument.toBool();
            if (onFocus)
                onFocus(argument.toBool());
        }
        return MethodResult::success();
    }
    if (method == QLatin1String("activated")) {
        // Accepts a map such as {"id": "chat:5"} as well as the bare string "chat:5".
        const QVariant id = argument.typeId() == QMetaType::QVariantMap ? argument.toMap().value(QStringLiteral("id"))
                                                                        : argument;
        if (id.typeId() == QMetaType::QString && !id.toString().isEmpty()) {
            // Removed before the callback, so a withdraw of this id from within onActivated sends
            // nothing.
            m_shownNotes.erase(id.toString());
            if (onActivated)
                onActivated(id.toString());
        }
        return MethodResult::success();
    }
    return MethodResult::notImplemented();
}

QCoro::Task<bool> DeskAttention::notify(AttentionNote note)
{
    QPointer<DeskAttention> self(this);
    QPointer<MethodChannel> channel = m_channel;
    if (!channel)
        co_return false;
    auto call = channel->invoke(QStringLiteral("notify"), note.toMap());
    const MethodResult result = co_await std::move(call);
    const bool shown = result.isSuccess() && result.value.typeId() == QMetaType::Bool && result.value.toBool();
    // A failed call, a non-bool answer and false all count as not shown, and the id is then not
    // recorded.
    if (!shown || !self)
        co_return false;
    m_shownNotes.insert(note.id);
    co_return true;
}

QCoro::Task<void> DeskAttention::withdraw(QString id)
{
    // Erasing before the call also means that a second withdraw of the same id returns here.
    if (!m_shownNotes.erase(id))
        co_return; // never confirmed as shown: nothing to take back
    QPointer<MethodChannel> channel = m_channel;
    if (!channel)
        co_return;
    auto call = channel->invoke(QStringLiteral("withdraw"), QVariantMap{{QStringLiteral("id"), id}});
    co_await std::move(call);
}

QCoro::Task<void> DeskAttention::attention(bool on)
{
    QPointer<MethodChannel> channel = m_channel;
    if (!channel)
        co_return;
    // The answer is awaited but not examined, so callers learn nothing of a refusal.
    auto call = channel->invoke(QStringLiteral("attention"), on);
    co_await std::move(call);
}

QCoro::Task<void> DeskAttention::present()
{
    QPointer<MethodChannel> channel = m_channel;
    if (!channel)
        co_return;
    auto call = channel->invoke(QStringLiteral("present"));
    co_await std::move(call);
}

QCoro::Task<bool> DeskAttention::openFolder(QString path)
{
    QPointer<MethodChannel> launcher = m_urlLauncher;
    if (!launcher || path.isEmpty())
        co_return false;
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    const QString url = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    auto call = launcher->invoke(QStringLiteral("launch"), QVariantMap{{QStringLiteral("url"), url}});
    const MethodResult result = co_await std::move(call);
    // Only a successful answer holding the bool true counts as opened.
    co_return result.isSuccess() && result.value.typeId() == QMetaType::Bool&& result.value.toBool();
}

} // namespace fv
