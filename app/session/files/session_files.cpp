/*
 * Runs both sides of file transfer over one data channel. Frames pass from attach() through
 * m_intake and take() to fileMessage(), which gives binary data to dataFrame() and each known
 * message type to its handler. m_outgoing and m_incoming hold the transfer under way in each
 * direction, m_kept a received file that still needs a place, and m_queue the files yet to be
 * offered. Once the way is free, kickQueue() starts the next offer. Coroutines test a QPointer
 * after waiting and permission is checked again, since the session may end or this object vanish
 * meanwhile.
 */
#include "session/files/session_files.h"

#include "media/rtc_data_channel.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/failure_log.h"
#include "service/api_error.h"
#include "session/files/desk_files.h"
#include "session/files/file_names.h"
#include "session/files/file_texts.h"
#include "session/files/outgoing_file.h"
#include "session/host_auth.h"
#include "session/session.h"
#include "session/session_link.h"
#include "text/capability.h"

#include <QTimer>
#include <QUuid>

namespace fv::files {

namespace {

// Also serves as a marker: stopWithdrawnTransfers() compares m_status with this text to see
// whether a cancel is still what the user reads.
const QString cancelledText = QStringLiteral("Transfer cancelled");
const QString withdrawnText = QStringLiteral("Transfer cancelled: file transfer in this direction was turned off.");
const QString noLongerAllowed = QStringLiteral("File transfer is no longer allowed. Nothing was sent.");
const QString unavailableOrBusy = QStringLiteral("File transfer unavailable or busy");

// Without a slash lastIndexOf() gives -1, so mid(0) returns the whole string; a path ending in a
// slash gives an empty one.
QString lastPathPart(const QString& path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// Only a JSON boolean true counts. A missing key, the number 1 or the string "true" all read as
// false, and none of them throws.
bool isTrue(const Json& message, const char* key)
{
    const auto it = message.find(key);
    return it != message.end() && it->is_boolean() && it->get<bool>();
}

} // namespace

SessionFiles::SessionFiles(Session& session, SessionLink& link, DeskFiles& desk)
    : m_session(session), m_link(link), m_desk(&desk), m_queue(link.deskClock())
{
    // The timer may fire after the session it was started in has ended or been replaced, so the id
    // it carries is compared with the current one before anything is offered.
    m_queue.onRetry = [this](const QString& sessionId) {
        if (!m_ended && sessionId == m_session.id())
            kickQueue();
    };
}

// The channel is shared and may outlive this object, so its signal is cut off before the members
// that the handler uses are destroyed.
SessionFiles::~SessionFiles()
{
    if (m_channel)
        m_channel->disconnect(this);
}

// ---------------------------------------------------------------- intake

void SessionFiles::attach(std::shared_ptr<RtcDataChannel> channel)
{
    // The old channel must stop delivering before it is let go, or its messages would land in the
    // intake made for the new one. A null channel leaves this object detached, with an empty
    // intake.
    if (m_channel)
        m_channel->disconnect(this);
    m_channel = std::move(channel);
    m_intake = std::make_unique<OrderedQueue>(reportDetachedFailure(QStringLiteral("A files channel message")));
    if (!m_channel)
        return;
    QObject::connect(m_channel.get(), &RtcDataChannel::message, this, [this](const RtcDataChannelMessage& message) {
        // The message is copied into the closure because take() may run after the signal's own
        // reference is gone.
        m_intake->enqueue([this, message]() { return take(message); });
    });
}

QCoro::Task<void> SessionFiles::take(RtcDataChannelMessage message)
{
    if (m_ended)
        co_return;
    // A host that has not yet authorized its peer ignores frames entirely; they do not even count
    // as activity.
    if (m_session.host() && !m_session.hostAuthorized())
        co_return;
    m_session.noteActivity();
    QPointer<SessionFiles> self(this);
    std::exception_ptr failure;
    try {
        auto handled = fileMessage(std::move(message));
        co_await std::move(handled);
    } catch (...) {
        // The exception is only stored here, because the handling below must first find out
        // whether this object still exists.
        failure = std::current_exception();
    }
    if (!failure || !self)
        co_return;
    // Whatever a handler throws ends here as a status text. A half-received file is dropped as
    // well, since after a failed frame its content can no longer be relied on; a transfer being
    // sent is left alone.
    setStatus(fileError(failure));
    m_incoming.reset();
    Q_EMIT changed();
}

QCoro::Task<void> SessionFiles::fileMessage(RtcDataChannelMessage frame)
{
    if (frame.binary) {
        dataFrame(frame.data);
        co_return;
    }
    const std::optional<Json> message = readFileFrame(frame.text());
    if (!message)
        co_return;
    const QString type = messageType(*message);
    // A handler returns false when its message changed nothing worth showing, and then neither
    // changed() nor kickQueue() follows. Types without a return value, and unknown ones, keep
    // true; the extra kick does no harm because kickQueue() checks its own conditions.
    bool finish = true;
    if (type == u"file.offer")
        offerReceived(*message);
    else if (type == u"file.complete")
        completeReceived(*message);
    else if (type == u"file.accept")
        finish = acceptReceived(*message);
    else if (type == u"file.reject")
        finish = rejectReceived(*message);
    else if (type == u"file.result")
        finish = resultReceived(*message);
    else if (type == u"file.saved")
        finish = savedReceived(*message);
    else if (type == u"file.error")
        finish = errorReceived(*message);
    else if (type == u"file.cancel")
        cancelReceived(*message);
    if (!finish)
        co_return;
    Q_EMIT changed();
    kickQueue();
}

// Rethrows the stored exception to sort it by type. File system and format errors get fixed
// sentences, so paths and parser details stay out of the status line; the rest goes to
// userMessage().
QString SessionFiles::fileError(std::exception_ptr error) const
{
    try {
        std::rethrow_exception(error);
    } catch (const FileSystemError&) {
        return QStringLiteral("A file could not be read or written.");
    } catch (const FormatError&) {
        return QStringLiteral("A file message from your partner could not be used.");
    } catch (const nlohmann::json::exception&) {
        return QStringLiteral("A file message from your partner could not be used.");
    } catch (...) {
    }
    return userMessage(error);
}

// ---------------------------------------------------------------- sending messages

void SessionFiles::fileSend(const Json& message)
{
    m_session.noteActivity();
    // A closed channel and a send that fails both surface as the same StateError, so callers need
    // to know only one type. Callers that change state beforehand must undo it themselves, as
    // offerOne() does.
    if (m_ended || !m_channel || m_channel->readyState() != RtcDataChannelState::Open)
        throw StateError(QStringLiteral("File channel is unavailable"));
    try {
        m_channel->send(frameText(message));
    } catch (const RtcError&) {
        throw StateError(QStringLiteral("File channel is unavailable"));
    }
}

void SessionFiles::fileSendQuietly(const Json& message)
{
    try {
        fileSend(message);
    } catch (...) {
        // The peer learns of it otherwise, or not at all: nothing here depends on it.
    }
}

// ---------------------------------------------------------------- permissions

bool SessionFiles::fileDirection(bool sending) const
{
    if (m_ended || m_session.pending())
        return false;
    if (m_session.host() && !m_session.hostAuthorized())
        return false;
    // The capabilities are named from the side that is not the host. A sending host needs
    // filesReceive, and so does a receiving non-host; the other two cases need filesSend.
    const Capability needed = m_session.host() == sending ? Capability::filesReceive : Capability::filesSend;
    return m_session.state().capabilities().contains(needed);
}

// Ends whatever the current permissions no longer cover and returns the ids of the stopped
// transfers. It sends nothing itself: cancelWithdrawnTransfers() passes the ids to
// tellCancelled(), and a caller using this method directly has to do the same if the peer is to
// know.
QStringList SessionFiles::stopWithdrawnTransfers()
{
    QStringList stopped;
    if (m_ended || m_session.pending())
        return stopped;
    const qint64 now = m_link.deskClock().monotonicMs();
    // Applies only while the plain cancel text is still shown, the cancelled direction is the one
    // now closed and less than lateCancelMs has passed. The status then gives the withdrawal as
    // the reason.
    if (m_lastCancel && m_status == cancelledText && !fileDirection(m_lastCancel->sending)
        && now - m_lastCancel->atMs < lateCancelMs) {
        // The peer cancelled just before the change reached this desk.
        m_lastCancel.reset();
        setStatus(withdrawnText);
    }
    if (m_outgoing && !fileDirection(true)) {
        stopped << m_outgoing->transferId;
        clearSending();
        setStatus(withdrawnText);
    }
    bool incomingCleared = false;
    if (m_incoming && !fileDirection(false)) {
        stopped << m_incoming->offer().transferId;
        m_incoming.reset();
        setStatus(withdrawnText);
        incomingCleared = true;
    }
    // Comes after the blocks above because dropSendQueue() builds on the status they have set.
    if (m_queue.waiting() > 0 && !fileDirection(true))
        dropSendQueue();
    // Losing the receiving direction also ends consent given in advance. Getting the capability
    // back does not restore "accept all", and while m_grantFilesWithdrawn is set grantTakesFiles()
    // answers false.
    if (!fileDirection(false)) {
        m_acceptAll = false;
        if (m_session.host() && m_session.unattended())
            m_grantFilesWithdrawn = true;
    }
    // The incoming file had been blocking the queue. The kick waits for the event loop so that
    // cancelWithdrawnTransfers() can send its cancel messages before a new offer starts.
    if (incomingCleared)
        QTimer::singleShot(0, this, [this] { kickQueue(); });
    Q_EMIT changed();
    return stopped;
}

void SessionFiles::tellCancelled(const QStringList& ids)
{
    for (const QString& id : ids)
        fileSendQuietly(cancelMessage(id));
}

QStringList SessionFiles::cancelWithdrawnTransfers()
{
    const QStringList stopped = stopWithdrawnTransfers();
    tellCancelled(stopped);
    return stopped;
}

void SessionFiles::sessionEnded()
{
    if (m_ended)
        return;
    // Set before anything is torn down: fileDirection(), fileSend() and kickQueue() all test it,
    // so nothing called from here on can start or send a transfer. It also makes a second call
    // return at once.
    m_ended = true;
    if (m_channel)
        m_channel->disconnect(this);
    m_channel.reset();
    m_intake.reset();
    m_incoming.reset();
    m_acceptAll = false;
    m_withoutAskingIds.clear();
    clearSending();
    // The status line belongs to a session that is over, so unsent files are reported through the
    // desk instead.
    const int waited = m_queue.drop().count;
    if (waited > 0 && m_desk)
        m_desk->localNotify(notSentText(waited));
    // With a save panel open the kept file is left in place; saveReceivedFile() finishes with it
    // and reports the outcome through the desk.
    if (m_kept && !m_savingKept) {
        const QString name = m_kept->file->name();
        m_kept.reset();
        if (m_desk)
            m_desk->localNotify(fileDiscardedMessage(name));
    }
    Q_EMIT changed();
}

// ---------------------------------------------------------------- state helpers

void SessionFiles::setStatus(const QString& text)
{
    m_status = text;
}

void SessionFiles::log(FileLogEntry entry)
{
    m_log.push_back(std::move(entry));
}

void SessionFiles::clearSending()
{
    m_outgoing.reset();
}

QString SessionFiles::offeringText() const
{
    return m_session.peerName() + QStringLiteral(" is offering you ")
        + (m_incoming ? m_incoming->offer().name : QString())
        + QStringLiteral(". Accept or decline it first; nothing was sent.");
}

// Throws unless files may still be sent in the session they were chosen for. It is called again
// after each long wait, because the session id or the permission can change while a coroutine is
// suspended.
void SessionFiles::checkStillAllowed(const QString& sessionId) const
{
    if (m_ended || sessionId != m_session.id() || !fileDirection(true))
        throw StateError(noLongerAllowed);
}

// Tells whether an unattended host takes this peer's files without a question. Each condition must
// hold at the moment of asking: session running, grant not withdrawn, peer authorized, and a known
// principal for whom the unattended host says yes.
bool SessionFiles::grantTakesFiles() const
{
    if (m_ended || m_grantFilesWithdrawn || !m_session.host() || !m_session.unattended() || !m_session.hostAuthorized())
        return false;
    const std::optional<QString> principal = m_session.hostPrincipal();
    const UnattendedHost* unattended = m_link.unattendedHost();
    return principal && unattended && unattended->filesWithoutAsking(*principal);
}

bool SessionFiles::offerIsProgram() const
{
    return m_incoming && programFile(m_incoming->offer().name);
}

std::optional<QString> SessionFiles::keptFileName() const
{
    if (!m_kept)
        return std::nullopt;
    return m_kept->file->name();
}

// ---------------------------------------------------------------- the sender

QCoro::Task<void> SessionFiles::offerFile()
{
    if (!fileDirection(true) || m_incoming)
        throw StateError(unavailableOrBusy);
    // Remembered before the picker opens, so files chosen for this session are refused by
    // checkStillAllowed() if another one is current when the user finishes.
    const QString sessionId = m_session.id();
    FilePicker* picker = m_desk ? m_desk->picker() : nullptr;
    if (!picker)
        co_return;
    QPointer<SessionFiles> self(this);
    auto picking = picker->pickFiles();
    QStringList files = co_await std::move(picking);
    // An empty list means nothing was picked, which is not an error. The object is tested first
    // because the picker can stay open longer than it lives.
    if (!self || files.isEmpty())
        co_return;
    auto sendingFiles = sendFiles(std::move(files), sessionId);
    co_await std::move(sendingFiles);
}

// Queues the files and, if nothing is under way, offers the first one directly. A failure of that
// first offer reaches the caller as an exception, whereas files offered later from the queue
// report theirs through the status and the log.
QCoro::Task<void> SessionFiles::sendFiles(QStringList files, std::optional<QString> sessionIdGiven)
{
    const QString sessionId = sessionIdGiven.value_or(m_session.id());
    checkStillAllowed(sessionId);
    if (m_incoming)
        throw StateError(offeringText());
    if (files.isEmpty())
        co_return;
    const SendQueue::Added added = m_queue.add(files, sessionId, !m_outgoing && !m_offering);
    if (added.notFit > 0)
        m_link.notify(queueFullNotice(added.notFit));
    Q_EMIT changed();
    if (added.offerNow) {
        QPointer<SessionFiles> self(this);
        // Keeps kickQueue() and further sendFiles() calls from starting a second offer while this
        // one is still hashing and m_outgoing is not yet set.
        m_offering = true;
        std::exception_ptr failure;
        try {
            auto offering = offerOne(*added.offerNow, sessionId);
            co_await std::move(offering);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        // Must be cleared before kickQueue(), which returns at once while it is set.
        m_offering = false;
        if (failure) {
            // The other files should not suffer from the first one's failure, so the queue moves
            // on before the exception is passed up.
            kickQueue();
            std::rethrow_exception(failure);
        }
    }
    kickQueue();
}

// Opens and hashes one file, then sends its offer. The transfer is registered in m_outgoing only
// after hashing, so the conditions tested at the top are tested again then.
QCoro::Task<void> SessionFiles::offerOne(QString path, QString sessionId)
{
    checkStillAllowed(sessionId);
    if (m_incoming)
        throw StateError(offeringText());
    if (m_outgoing)
        throw StateError(unavailableOrBusy);
    std::shared_ptr<OutgoingFile> file = OutgoingFile::open(path, m_desk ? m_desk->fileSizeLimit() : maxFileBytes);
    QPointer<SessionFiles> self(this);
    auto hashing = OutgoingFile::sha256(file);
    const QString digest = co_await std::move(hashing);
    if (!self)
        co_return;
    checkStillAllowed(sessionId);
    // An offer from the peer may have arrived during hashing. In that case the file goes back to
    // the front of the queue and is hashed afresh on its next turn.
    if (!m_outgoing && !m_incoming) {
        const QString transferId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // Registered before sending, so that the peer's answer finds its transfer. If the send
        // throws, the registration is undone and the exception passed on; the file does not return
        // to the queue.
        m_outgoing = Outgoing{transferId, path, file};
        m_outgoingName = file->name();
        // No real percentage equals -1, so the first progress value counts as a change.
        m_sendPercent = -1;
        setStatus(QStringLiteral("Waiting for your partner to accept ") + m_outgoingName);
        try {
            fileSend(offerMessage(transferId, file->name(), file->size(), digest));
        } catch (...) {
            clearSending();
            throw;
        }
    } else {
        m_queue.putBack(path, sessionId);
    }
    Q_EMIT changed();
}

// May be called after any change of state: it does nothing while an offer is being made, a
// transfer is open in either direction, the queue is held or a busy retry is pending. Code that
// clears one of these conditions should call it, or waiting files stay where they are.
void SessionFiles::kickQueue()
{
    if (m_ended || m_offering || m_incoming || !m_queue.canOffer(!m_outgoing))
        return;
    startDetached(offerNext(), reportDetachedFailure(QStringLiteral("Offering the next file")));
}

QCoro::Task<void> SessionFiles::offerNext()
{
    QPointer<SessionFiles> self(this);
    m_offering = true;
    // Normally runs once, since an offer that went out sets m_outgoing and ends the loop. It goes
    // round again after a failure: with three files waiting and the first unreadable, that one is
    // logged and the second is offered.
    while (m_queue.waiting() > 0 && !m_outgoing && !m_incoming) {
        // Tested for each file, because hashing the one before may have taken long enough for the
        // session or the permission to change.
        if (m_ended || m_queue.session() != std::optional<QString>(m_session.id()) || !fileDirection(true)) {
            dropSendQueue();
            break;
        }
        // Cannot be empty here: the loop condition has just seen a waiting file and nothing has
        // been suspended since.
        const QString path = *m_queue.takeNext();
        std::exception_ptr failure;
        try {
            auto offering = offerOne(path, m_session.id());
            co_await std::move(offering);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (failure) {
            // Nobody awaits this coroutine for a result, so the failure is shown and logged under
            // the file's cleaned last path part, and the queue goes on.
            const QString text = fileError(failure);
            log({true, safeFileName(lastPathPart(path)), text});
            setStatus(text);
            Q_EMIT changed();
        }
    }
    m_offering = false;
}

QCoro::Task<void> SessionFiles::sendChunks(QString transferId, std::shared_ptr<OutgoingFile> file)
{
    // Held for the whole run and compared in current(), so a run started on one channel does not
    // continue on its replacement.
    const std::shared_ptr<RtcDataChannel> channel = m_channel;
    if (!channel)
        co_return;
    QPointer<SessionFiles> self(this);
    Clock& clock = m_link.deskClock();
    // Tests self first, as the other conditions read members. The transfer id ties the run to its
    // own file: after a cancel and a new offer, an old run sees a different id and ends.
    auto current = [&] {
        return self && !m_ended && m_outgoing && m_outgoing->transferId == transferId && fileDirection(true)
            && m_channel == channel;
    };
    // A run that is no longer current ends; when its own transfer lost its direction, the
    // withdrawal is carried out and the peer told.
    auto stop = [&] {
        if (self && !m_ended && m_outgoing && m_outgoing->transferId == transferId) {
            cancelWithdrawnTransfers();
            Q_EMIT changed();
        }
    };
    const int chunks = file->chunkCount();
    try {
        // The extra round with index == chunks sends the complete message. A file with no chunks
        // therefore sends that message alone.
        for (int index = 0;; ++index) {
            if (index == chunks) {
                if (!current()) {
                    stop();
                    co_return;
                }
                fileSend(completeMessage(transferId));
                setStatus(QStringLiteral("Sent ") + m_outgoingName
                          + QStringLiteral("; waiting for your partner to verify it"));
                Q_EMIT changed();
                co_return;
            }
            if (!current()) {
                stop();
                co_return;
            }
            // After each sendsBeforeDrain chunks the loop lets the channel's buffer empty. Without
            // this a large file would be pushed into memory faster than the network takes it.
            if (index > 0 && index % sendsBeforeDrain == 0) {
                m_session.noteActivity();
                const qint64 deadline = clock.monotonicMs() + drainTimeoutMs;
                // Waits at least once, so that the channel's other messages (a cancel among
                // them) are taken in while a file goes out.
                do {
                    // A zero sleep still yields to the event loop when the buffer is already low;
                    // otherwise the buffer is polled every drainPollMs.
                    auto pause = clock.sleep(channel->bufferedAmount() > quint64(bufferedLimit) ? drainPollMs : 0);
                    co_await std::move(pause);
                    if (!current()) {
                        stop();
                        co_return;
                    }
                    // The deadline matters only while the buffer is still too full; a slow wake-up
                    // with a drained buffer goes on sending.
                    if (channel->bufferedAmount() > quint64(bufferedLimit) && clock.monotonicMs() >= deadline)
                        throw StateError(QStringLiteral("File transfer timed out"));
                } while (channel->bufferedAmount() > quint64(bufferedLimit));
            }
            const QByteArray chunk = file->chunk(index);
            try {
                channel->send(chunk);
            } catch (const RtcError&) {
                throw StateError(QStringLiteral("File channel is unavailable"));
            }
            const int percent = transferPercent(qint64(index) * chunkBytes + chunk.size(), file->size());
            // Status and signal follow whole-percent changes, not chunks, so a file of thousands
            // of chunks causes about a hundred updates.
            if (percent != m_sendPercent) {
                m_sendPercent = percent;
                setStatus(
                    transferProgress(qint64(index) * chunkBytes + chunk.size(), m_outgoingName, true, file->size()));
                Q_EMIT changed();
            }
        }
    } catch (...) {
        // An error in a run that is no longer current is dropped silently, since the transfer it
        // belonged to has already been dealt with and the status may describe another one.
        if (!current())
            co_return;
        clearSending();
        setStatus(fileError(std::current_exception()));
        Q_EMIT changed();
        kickQueue();
    }
}

// Expects m_outgoing to be cleared already. SendQueue::busy() puts the file back and starts the
// timer; until that fires, the pending retry makes kickQueue() do nothing, including the call
// fileMessage() makes right after this.
void SessionFiles::waitForBusy(const QString& path, const QString& name)
{
    const PeerWords peer = peerWords(m_session.peerRawName());
    const SendQueue::BusyOutcome outcome = m_queue.busy(path, m_session.id());
    if (outcome.gaveUp) {
        const QString text = stayedBusyText(peer, outcome.notSent);
        setStatus(text);
        log({true, name, text});
        return;
    }
    setStatus(busyWaitText(peer, name));
}

bool SessionFiles::acceptReceived(const Json& message)
{
    if (!m_outgoing || !ours(message.value("transferId", Json()), m_outgoing->transferId))
        return false;
    // An accept shows the receiver is free again, so a later "busy" starts a new series with the
    // short delay and a full waiting time.
    m_queue.endBusySeries();
    m_sendPercent = 0;
    setStatus(transferProgress(0, m_outgoingName, true, m_outgoing->file->size()));
    // Runs detached so that the intake can go on taking messages, a cancel among them, while the
    // chunks go out.
    startDetached(sendChunks(m_outgoing->transferId, m_outgoing->file),
                  reportDetachedFailure(QStringLiteral("Sending a file")));
    return true;
}

bool SessionFiles::rejectReceived(const Json& message)
{
    if (!m_outgoing || !ours(message.value("transferId", Json()), m_outgoing->transferId))
        return true;
    // Copied because clearSending() destroys the Outgoing that holds it. m_outgoingName is a
    // separate member and stays valid for the texts below.
    const QString source = m_outgoing->path;
    clearSending();
    const QString reason = stringField(message, "reason").value_or(QString());
    if (reason == u"busy") {
        waitForBusy(source, m_outgoingName);
        return true;
    }
    m_queue.endBusySeries();
    const QString text = fileRefusedMessage(reason, peerWords(m_session.peerRawName()));
    setStatus(text);
    log({true, m_outgoingName, text});
    // The waiting files would go to the same receiver, which does not allow them. This follows
    // setStatus() because dropSendQueue() builds its text from the refusal already shown.
    if (reason == u"not_allowed")
        dropSendQueue();
    return true;
}

bool SessionFiles::resultReceived(const Json& message)
{
    if (!m_outgoing || !ours(message.value("transferId", Json()), m_outgoing->transferId))
        return true;
    const bool ok = isTrue(message, "ok");
    // Kept after the transfer is closed, because file.saved or file.error about the same file may
    // follow later. A failed result clears it, so such messages are then ignored.
    m_lastDeliveredId = ok ? std::optional<QString>(m_outgoing->transferId) : std::nullopt;
    m_lastDeliveredName = m_outgoingName;
    clearSending();
    m_queue.endBusySeries();
    // Without "next" the remaining files wait until sendNext() releases them. With nothing waiting
    // there is no hold, or files added later would be stuck behind it.
    if (ok && !isTrue(message, "next") && m_queue.waiting() > 0)
        m_queue.holdAfterDelivery();
    const QString text = ok ? QStringLiteral("File delivered and verified")
                            : fileFailedMessage(stringField(message, "error"), peerWords(m_session.peerRawName()));
    setStatus(text);
    log({true, m_outgoingName, text});
    return true;
}

bool SessionFiles::savedReceived(const Json& message)
{
    if (!m_lastDeliveredId || stringField(message, "transferId") != m_lastDeliveredId
        || stringField(message, "folder") != std::optional<QString>(QStringLiteral("downloads")))
        return false;
    const QString text = deliveredToDownloads(peerWords(m_session.peerRawName()));
    // Searched from the newest entry, so if files of the same name were sent before, the latest
    // one gets the new text. The entry is replaced rather than added, leaving one line per file.
    for (auto it = m_log.rbegin(); it != m_log.rend(); ++it) {
        if (it->outgoing && it->name == m_lastDeliveredName) {
            *it = FileLogEntry{true, m_lastDeliveredName, text};
            break;
        }
    }
    // A late message about a finished file must not overwrite the progress or question of a
    // transfer now open.
    if (!m_outgoing && !m_incoming)
        setStatus(text);
    return true;
}

bool SessionFiles::errorReceived(const Json& message)
{
    if (stringField(message, "code") != std::optional<QString>(QStringLiteral("save_failed")) || !m_lastDeliveredId
        || stringField(message, "transferId") != m_lastDeliveredId)
        return false;
    // Cleared so that a repeated error, or a file.saved for the same id, no longer matches.
    m_lastDeliveredId.reset();
    if (!m_outgoing && !m_incoming)
        setStatus(QStringLiteral("Delivered, not saved"));
    return true;
}

void SessionFiles::cancelReceived(const Json& message)
{
    const Json id = message.value("transferId", Json());
    bool matched = false;
    bool stoppedSending = false;
    if (m_incoming && ours(id, m_incoming->offer().transferId)) {
        m_incoming.reset();
        matched = true;
    }
    if (m_outgoing && ours(id, m_outgoing->transferId)) {
        clearSending();
        matched = stoppedSending = true;
    }
    if (!matched)
        return;
    setStatus(cancelledText);
    // Remembers the time and direction for stopWithdrawnTransfers(), which may find shortly
    // afterwards that a lost permission was behind the cancel.
    m_lastCancel = LastCancel{m_link.deskClock().monotonicMs(), stoppedSending};
}

void SessionFiles::cancelFile()
{
    std::optional<QString> id;
    if (m_incoming)
        id = m_incoming->offer().transferId;
    else if (m_outgoing)
        id = m_outgoing->transferId;
    // Sent before the local state is cleared. If the channel is unavailable this throws, and the
    // steps below do not run.
    if (id)
        fileSend(cancelMessage(*id));
    const bool hadIncoming = bool(m_incoming);
    m_incoming.reset();
    clearSending();
    setStatus(cancelledText);
    // Cancelling what the peer sends leaves the user's own waiting files alone, and they may now
    // go. Cancelling one's own sending gives up the rest of the queue as well.
    if (!hadIncoming)
        dropSendQueue();
    else
        kickQueue();
    Q_EMIT changed();
}

void SessionFiles::stopSendQueue()
{
    if (m_queue.waiting() == 0)
        return;
    const SendQueue::Dropped dropped = m_queue.drop();
    const QString notSent = notSentText(dropped.count);
    // A pending busy retry means that a file had already been offered and refused, so the text
    // then speaks of a cancelled transfer as well.
    setStatus(dropped.wasWaitingForBusy ? QStringLiteral("Transfer cancelled. ") + notSent : notSent);
    Q_EMIT changed();
}

void SessionFiles::sendNext()
{
    if (!m_queue.sendNext())
        return;
    Q_EMIT changed();
    kickQueue();
}

// Empties the queue together with its hold and retry timer, and adds the count to the present
// status instead of replacing it. Set the reason for dropping as status first. Returns how many
// files were dropped; with 0 the status stays untouched.
int SessionFiles::dropSendQueue()
{
    const int count = m_queue.drop().count;
    if (count > 0) {
        setStatus(droppedQueueStatus(m_status, count));
        Q_EMIT changed();
    }
    return count;
}

// ---------------------------------------------------------------- the receiver

void SessionFiles::refuseOffer(const QString& transferId, const QString& reason)
{
    fileSend(rejectMessage(transferId, reason));
}

void SessionFiles::offerReceived(const Json& message)
{
    // A kept file blocks new offers too, so at most one received file waits for the user to choose
    // its place.
    const bool blocked = m_incoming || m_outgoing || m_kept;
    const OfferCheck check = checkOffer(message, fileDirection(false), blocked,
                                        m_desk ? m_desk->fileSizeLimit() : maxFileBytes);
    if (check.verdict == OfferCheck::Verdict::Ignore)
        return;
    const QString transferId = *stringField(message, "transferId");
    if (check.verdict == OfferCheck::Verdict::Refuse) {
        // Here only the unsaved file stands in the way, something the user can settle, so the user
        // is told and not just the peer.
        if (check.reason == u"busy" && m_kept && !m_incoming && !m_outgoing) {
            const std::optional<QString> offered = stringField(message, "name");
            const QString text = keptFileBlocksOffer(
                peerWords(m_session.peerRawName()),
                offered ? std::optional<QString>(safeFileName(*offered)) : std::nullopt, m_kept->file->name());
            // While the save panel is open the status keeps asking for a place; the notice alone
            // carries the message.
            if (!m_savingKept)
                setStatus(text);
            m_link.notify(text);
        }
        refuseOffer(transferId, check.reason);
        return;
    }
    const FileOffer& offer = *check.offer;
    m_incoming = std::make_unique<IncomingFile>(offer);
    QString extra;
    // Files that programFile() recognizes skip this path even under "accept all" or a grant, and
    // wait for an explicit answer with a warning.
    if (acceptsFilesWithoutAsking() && !programFile(offer.name)) {
        // "Accept all" comes from a user who can be asked again when a limit is reached. A grant
        // alone serves an unattended host, where the offer has to be refused instead.
        const bool fromGrant = !m_acceptAll && grantTakesFiles();
        const WithoutAskingStop stop = withoutAskingStop(m_withoutAskingCount, m_withoutAskingBytes, offer.size,
                                                         m_session.host() && m_desk ? &m_desk->places() : nullptr);
        if (stop == WithoutAskingStop::None) {
            // Counted on acceptance, not on arrival: a file that is later cancelled or damaged
            // still uses up its share of the limits.
            ++m_withoutAskingCount;
            m_withoutAskingBytes += offer.size;
            m_withoutAskingIds << offer.transferId;
            acceptFile(true);
            return;
        }
        if (fromGrant) {
            m_incoming.reset();
            // Scheduled before refuseOffer(), which can throw. In that case fileMessage() does not
            // reach its own kickQueue(), and the waiting files still get their turn.
            QTimer::singleShot(0, this, [this] { kickQueue(); });
            refuseOffer(offer.transferId, withoutAskingRefusal(stop));
            log({false, offer.name, QStringLiteral("Refused: ") + withoutAskingStopText(stop)});
            setStatus(QStringLiteral("Refused ") + offer.name + QStringLiteral(": ") + withoutAskingStopText(stop));
            return;
        }
        extra = u' ' + withoutAskingStopText(stop) + QStringLiteral(" Accept or decline it.");
    } else if (programFile(offer.name)) {
        extra = u' ' + programWarning(offer.name);
    }
    setStatus(incomingOfferText(offer.name, offer.size, extra));
}

// Answers the open offer; a second answer finds it accepted or gone and does nothing.
// offerReceived() calls this as well when no question is needed.
void SessionFiles::acceptFile(bool accept, bool all)
{
    if (!m_incoming || m_incoming->accepted())
        return;
    const FileOffer offer = m_incoming->offer();
    if (accept) {
        if (all) {
            m_acceptAll = true;
            // The file accepted by hand counts as the first under the limits: accepting all with a
            // 5 MB file starts at one file and 5 MB.
            m_withoutAskingCount = 1;
            m_withoutAskingBytes = offer.size;
        }
        if (!m_desk)
            throw StateError(unavailableOrBusy);
        const Folder folder = receiveFolder(m_desk->places(), m_session.host(),
                                            m_withoutAskingIds.contains(offer.transferId));
        m_incomingFolder = folder.path();
        // The receiving file is made ready before the peer hears of it, since data may follow the
        // accept message at once.
        m_incoming->accept(folder);
        fileSend(acceptMessage(offer.transferId));
    } else {
        fileSend(rejectMessage(offer.transferId, QStringLiteral("declined")));
        m_incoming.reset();
    }
    // No real percentage equals -1, so the first data frame updates the status.
    m_receivePercent = -1;
    setStatus(accept ? transferProgress(0, offer.name, false, offer.size) : QStringLiteral("File declined"));
    Q_EMIT changed();
    if (!accept)
        kickQueue();
}

void SessionFiles::dataFrame(const QByteArray& data)
{
    if (!m_incoming)
        return;
    // Checked for every frame, so a permission withdrawn in the middle of a file stops it at the
    // next piece of data and the sender is told.
    if (!fileDirection(false)) {
        cancelWithdrawnTransfers();
        Q_EMIT changed();
        return;
    }
    // A copy, because its name and id are still needed after m_incoming has been reset below.
    const FileOffer offer = m_incoming->offer();
    try {
        // Only file system errors are handled here. Other exceptions travel on to take(), which
        // shows them and drops the transfer.
        m_incoming->add(data);
    } catch (const FileSystemError& error) {
        // The disk filled or failed: the sender is told, or it would wait for a result forever.
        m_incoming.reset();
        fileSendQuietly(cancelMessage(offer.transferId));
        const QString text = fileSaveMessage(error.errorNumber(), offer.name, m_incomingFolder + u'/' + offer.name,
                                             QStringLiteral("It was discarded."));
        setStatus(text);
        m_link.notify(text);
        Q_EMIT changed();
        kickQueue();
        return;
    }
    const int percent = transferPercent(m_incoming->received(), offer.size);
    if (percent == m_receivePercent)
        return;
    m_receivePercent = percent;
    setStatus(transferProgress(m_incoming->received(), offer.name, false, offer.size));
    Q_EMIT changed();
}

void SessionFiles::completeReceived(const Json& message)
{
    if (!m_incoming || stringField(message, "transferId") != std::optional<QString>(m_incoming->offer().transferId))
        return;
    // Taken out of the member first, so that every way out of this method, exceptions included,
    // leaves the receiving side free.
    std::unique_ptr<IncomingFile> incoming = std::move(m_incoming);
    const FileOffer offer = incoming->offer();
    std::shared_ptr<ReceivedFile> received;
    try {
        received = incoming->finish();
    } catch (const StateError&) {
        fileSend(resultMessage(offer.transferId, false, false, QStringLiteral("Integrity mismatch")));
        setStatus(offer.name + QStringLiteral(" arrived damaged and was discarded. Ask for it again."));
        return;
    }
    // Removes the id and learns in the same step whether the file had been accepted without a
    // question.
    const bool withoutAsking = m_withoutAskingIds.removeAll(offer.transferId) > 0;
    // On an unattended host nobody can choose another folder, so a file that does not reach the
    // downloads folder is given up and the sender gets a failed result.
    const bool discardIfNotSaved = m_session.host() && m_session.unattended();
    if (m_session.host() && m_desk) {
        const QString tail = discardIfNotSaved ? QStringLiteral("It was discarded.")
                                               : QStringLiteral("Choose where to save it.");
        const DownloadsSave save = saveToDownloads(*received, m_desk->places(), withoutAsking, tail);
        if (save.path) {
            const QString text = savedToDownloadsText(save.shownName, save.label);
            setStatus(text);
            log({false, save.shownName, QStringLiteral("Saved to ") + save.label, save.folderPath, save.label});
            m_lastSaved = m_log.back();
            m_desk->countSaved();
            // Sent quietly: the file is already on disk, and a channel that has just closed should
            // not turn that into an error.
            fileSendQuietly(resultMessage(offer.transferId, true, true));
            fileSendQuietly(savedMessage(offer.transferId));
            return;
        }
        if (!save.failure.isEmpty()) {
            m_link.notify(save.failure);
            if (discardIfNotSaved) {
                setStatus(save.failure);
                log({false, offer.name, QStringLiteral("Not saved")});
            }
        }
        if (discardIfNotSaved) {
            fileSendQuietly(resultMessage(offer.transferId, false, false, QStringLiteral("Could not save the file")));
            return;
        }
    }
    // The sender learns that the file arrived intact before the user has chosen a place for it. If
    // it is discarded later, tellNotSaved() sends the correction.
    fileSend(resultMessage(offer.transferId, true));
    m_kept = Kept{received, false};
    startDetached(saveReceivedFile(), reportDetachedFailure(QStringLiteral("Saving a received file")));
}

// Asks the user where to put the kept file, one panel at a time. After a failure or a cancelled
// panel the file stays in m_kept, so this can be called again while the session lasts.
QCoro::Task<void> SessionFiles::saveReceivedFile()
{
    if (!m_kept || m_savingKept || !m_desk)
        co_return;
    const std::shared_ptr<ReceivedFile> file = m_kept->file;
    const QString name = file->name();
    // The desk is tracked apart from this object, as either may be gone when the panel closes.
    QPointer<DeskFiles> desk = m_desk;
    QPointer<SessionFiles> self(this);
    m_savingKept = true;
    setStatus(QStringLiteral("Choose where to save ") + name);
    Q_EMIT changed();

    KeptSave result;
    if (SavePanel* panel = desk->savePanel()) {
        // The places and the file stay alive while the panel is open, whatever ends meanwhile.
        const std::shared_ptr<FilePlaces> places = desk->sharedPlaces();
        try {
            auto saving = saveKeptFile(*file, *panel, desk->replaceQuestion(), *places);
            result = co_await std::move(saving);
        } catch (...) {
            result.outcome = KeptSave::Outcome::Failed;
            result.message = QStringLiteral("Could not save ") + name + QStringLiteral(": ")
                + userMessage(std::current_exception());
        }
    }

    if (self) {
        m_savingKept = false;
        // The identity check makes sure that only the file this panel was opened for is released.
        // Once the session has ended it is released whatever the outcome, as nobody can try again.
        if (m_kept && m_kept->file == file && (result.outcome == KeptSave::Outcome::Saved || m_ended))
            m_kept.reset();
    }
    // In a running session the outcome goes to the status line; otherwise it goes to the desk as a
    // notification, if the desk still exists.
    if (self && !m_ended) {
        switch (result.outcome) {
        case KeptSave::Outcome::Saved:
            setStatus(result.text(QString()));
            break;
        case KeptSave::Outcome::Failed:
            setStatus(result.text(QStringLiteral("Choose another folder.")));
            break;
        case KeptSave::Outcome::Cancelled:
            setStatus(keptFileMessage(name));
            break;
        }
        Q_EMIT changed();
        if (!m_kept)
            kickQueue();
        co_return;
    }
    if (!desk)
        co_return;
    switch (result.outcome) {
    case KeptSave::Outcome::Saved:
        desk->localNotify(result.text(QString()));
        break;
    case KeptSave::Outcome::Failed:
        desk->localNotify(result.text(QStringLiteral("It was discarded when the session ended.")));
        break;
    case KeptSave::Outcome::Cancelled:
        desk->localNotify(fileDiscardedMessage(name));
        break;
    }
}

void SessionFiles::discardReceivedFile()
{
    // While a save panel is open the file is in use by saveReceivedFile(), so it cannot be
    // discarded from here.
    if (!m_kept || m_savingKept)
        return;
    // Moved out before the member is reset, since the name and transfer id are still needed for
    // the status and the message to the sender.
    Kept kept = std::move(*m_kept);
    m_kept.reset();
    setStatus(kept.file->name() + QStringLiteral(" was discarded."));
    tellNotSaved(kept);
    Q_EMIT changed();
    kickQueue();
}

void SessionFiles::tellNotSaved(Kept& kept)
{
    // The sender is told at most once per file, and only if the file has a transfer id to refer to
    // and the session is still running.
    if (kept.toldNotSaved || kept.file->transferId().isEmpty() || m_ended)
        return;
    kept.toldNotSaved = true;
    fileSendQuietly(notSavedMessage(kept.file->transferId()));
}

} // namespace fv::files
