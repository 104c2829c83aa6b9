#pragma once
// The files of one session: the intake of the files channel (one message after another, each
// with its waits finished before the next), offering and sending with the send queue and its
// busy retry, receiving straight into a temporary file that is hashed as it grows, saving the
// verified file (on its own on the host, where the user chooses otherwise), cancelling, the
// stop of transfers whose direction was withdrawn, and what goes when the session ends.
//
// One transfer at a time in either direction: while a file goes out, offers are refused
// "busy"; while one comes in or waits to be saved, nothing is sent.
#include "session/files/file_messages.h"
#include "session/files/incoming_file.h"
#include "session/files/send_queue.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVector>
#include <exception>
#include <memory>
#include <optional>

namespace fv {
class OrderedQueue;
class RtcDataChannel;
class Session;
class SessionLink;
struct RtcDataChannelMessage;
} // namespace fv

namespace fv::files {

class DeskFiles;
class OutgoingFile;

// One line of the session's file log.
struct FileLogEntry {
    bool outgoing = false;
    QString name;
    QString text;
    std::optional<QString> folderPath;  // where a received file was saved
    std::optional<QString> folderLabel; // "Downloads" or "Downloads/Farolivent"
    bool operator==(const FileLogEntry&) const = default;
};

class SessionFiles : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 bufferedLimit = 524288;
    static constexpr int sendsBeforeDrain = 16;
    static constexpr qint64 drainPollMs = 4;
    static constexpr qint64 drainTimeoutMs = 30000;
    static constexpr qint64 lateCancelMs = 10000;

    SessionFiles(Session& session, SessionLink& link, DeskFiles& desk);
    ~SessionFiles() override;

    // ---- For the session
    // The files channel of the session's peer connection: its messages are taken in from now on.
    void attach(std::shared_ptr<RtcDataChannel> channel);
    // Stops the transfers whose direction is no longer allowed; their identifiers.
    QStringList stopWithdrawnTransfers();
    // Tells the peer of each stopped transfer ("file.cancel"), ignoring every failure.
    void tellCancelled(const QStringList& ids);
    QStringList cancelWithdrawnTransfers();
    // The session ends: nothing is sent any more; waiting files, the incoming file and a held
    // file that is not being saved go, each with a notice that outlives the session.
    void sessionEnded();

    // ---- What the screens show
    bool fileDirection(bool sending) const;
    const QString& fileStatus() const { return m_status; }
    const QVector<FileLogEntry>& fileLog() const { return m_log; }
    const std::optional<FileLogEntry>& lastSavedEntry() const { return m_lastSaved; }
    // The offer or transfer coming in.
    const IncomingFile* incomingFile() const { return m_incoming.get(); }
    bool offerIsProgram() const;
    bool acceptsFilesWithoutAsking() const { return m_acceptAll || grantTakesFiles(); }
    // The host of an unattended session takes files without asking when the controller signed
    // in with a trusted device or a password that allows it, until receiving is turned off once.
    bool grantTakesFiles() const;
    // A verified file held until its user saves or discards it.
    std::optional<QString> keptFileName() const;
    bool savingKept() const { return m_savingKept; }
    bool sending() const { return bool(m_outgoing); }
    const QString& outgoingName() const { return m_outgoingName; }
    int queuedFiles() const { return m_queue.waiting(); }
    bool holdAfterDelivery() const { return m_queue.held(); }
    bool queueWaitsForBusy() const { return m_queue.retryPending(); }

    // ---- Verbs of the screens (a failure is a state error whose text the screens show)
    // Lets the user pick files and offers them.
    QCoro::Task<void> offerFile();
    // Offers the first file now when nothing is under way and queues the rest.
    QCoro::Task<void> sendFiles(QStringList files, std::optional<QString> sessionId = std::nullopt);
    void cancelFile();
    void acceptFile(bool accept, bool all = false);
    // Lets the user choose where to save the held file, and saves it there.
    QCoro::Task<void> saveReceivedFile();
    void discardReceivedFile();
    void stopSendQueue();
    void sendNext();
    int dropSendQueue();

Q_SIGNALS:
    void changed();

private:
    struct Outgoing {
        QString transferId;
        QString path;
        std::shared_ptr<OutgoingFile> file;
    };
    struct Kept {
        std::shared_ptr<ReceivedFile> file;
        bool toldNotSaved = false;
    };
    struct LastCancel {
        qint64 atMs = 0;
        bool sending = false;
    };

    QCoro::Task<void> take(RtcDataChannelMessage message);
    QCoro::Task<void> fileMessage(RtcDataChannelMessage message);
    void dataFrame(const QByteArray& data);
    void offerReceived(const Json& message);
    void completeReceived(const Json& message);
    bool acceptReceived(const Json& message);
    bool rejectReceived(const Json& message);
    bool resultReceived(const Json& message);
    bool savedReceived(const Json& message);
    bool errorReceived(const Json& message);
    void cancelReceived(const Json& message);

    void fileSend(const Json& message);
    void fileSendQuietly(const Json& message);
    QCoro::Task<void> offerOne(QString path, QString sessionId);
    QCoro::Task<void> sendChunks(QString transferId, std::shared_ptr<OutgoingFile> file);
    void kickQueue();
    QCoro::Task<void> offerNext();
    void waitForBusy(const QString& path, const QString& name);
    void clearSending();
    void refuseOffer(const QString& transferId, const QString& reason);
    void tellNotSaved(Kept& kept);
    void log(FileLogEntry entry);
    void setStatus(const QString& text);
    QString fileError(std::exception_ptr error) const;
    QString offeringText() const;
    void checkStillAllowed(const QString& sessionId) const;

    Session& m_session;
    SessionLink& m_link;
    QPointer<DeskFiles> m_desk;
    std::shared_ptr<RtcDataChannel> m_channel;
    std::unique_ptr<OrderedQueue> m_intake;
    bool m_ended = false;

    QString m_status;
    QVector<FileLogEntry> m_log;
    std::optional<FileLogEntry> m_lastSaved;

    // Sending.
    SendQueue m_queue;
    bool m_offering = false;
    std::optional<Outgoing> m_outgoing;
    QString m_outgoingName;
    int m_sendPercent = -1;
    std::optional<QString> m_lastDeliveredId;
    QString m_lastDeliveredName;
    std::optional<LastCancel> m_lastCancel;

    // Receiving.
    std::unique_ptr<IncomingFile> m_incoming;
    QString m_incomingFolder; // where the accepted file is being written
    int m_receivePercent = -1;
    bool m_acceptAll = false;
    bool m_grantFilesWithdrawn = false;
    int m_withoutAskingCount = 0;
    qint64 m_withoutAskingBytes = 0;
    QStringList m_withoutAskingIds;
    std::optional<Kept> m_kept;
    bool m_savingKept = false;
};

} // namespace fv::files
