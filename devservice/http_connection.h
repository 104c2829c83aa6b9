#pragma once
// One TCP connection of the development service: reads HTTP/1.1 requests one after the other,
// answers them (honouring planned faults) and hands WebSocket upgrades to the signaling server.
//
// A connection never waits for its client without a deadline (ServiceLimits): an idle connection
// is closed, a request whose head or body does not arrive in time is answered 408 and closed, and
// a connection being closed is cut when its client does not let it go.
#include "http_message.h"

#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>

class QFile;

class QTcpSocket;
class QTimer;

namespace fv::dev {

class ServiceCore;
enum class ArtifactFault;
struct PlannedAnswer;
struct RecordedRequest;

class HttpConnection : public QObject {
    Q_OBJECT
public:
    HttpConnection(ServiceCore* core, QTcpSocket* socket);
    ~HttpConnection() override;

    // Sends an answer that was held back by a plan.
    void release();
    bool holding() const { return m_held; }
    void abort();

private:
    // What the connection waits for; each wait has its own deadline.
    enum class Wait { Nothing, Request, Head, Body, Close };

    void readRequests();
    void refuseHead(const HttpHead& head);
    void answer(const HttpAnswer& answer, bool closeAfter);
    void answerPlanned(const PlannedAnswer& plan, const HttpAnswer& handled, bool closeAfter);
    // GET /releases/<name>: the file streamed from disk, spoiled as a planned fault says.
    void serveArtifact(const HttpRequest& request, bool closeAfter);
    void pumpArtifact();
    void record(const RecordedRequest& record);
    void waitFor(Wait wait);
    void timedOut();
    void closeGracefully();
    void finish();

    ServiceCore* m_core;
    QPointer<QTcpSocket> m_socket;
    QTimer* m_deadline;
    Wait m_wait = Wait::Nothing;
    bool m_busy = false; // an answer is still on its way; later requests wait
    bool m_held = false;
    QByteArray m_heldBytes;
    bool m_heldClose = false;
    bool m_closing = false;
    qsizetype m_drainLeft = 0;
    bool m_draining = false; // a refused request's answer is out; the rest is read and dropped
    // The release file being sent: bytes still to send before the body ends (or the fault
    // strikes), what happens then, and whether the connection closes after it.
    std::unique_ptr<QFile> m_artifact;
    qint64 m_artifactLeft = 0;
    std::optional<ArtifactFault> m_artifactFault;
    bool m_artifactClose = false;
};

} // namespace fv::dev
