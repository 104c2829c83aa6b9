#pragma once
// One TCP connection of the development service: reads HTTP/1.1 requests one after the other,
// answers them (honouring planned faults) and hands WebSocket upgrades to the signaling server.
#include "http_message.h"

#include <QObject>
#include <QPointer>

class QTcpSocket;

namespace fv::dev {

class ServiceCore;
struct PlannedAnswer;

class HttpConnection : public QObject {
    Q_OBJECT
public:
    HttpConnection(ServiceCore* core, QTcpSocket* socket);
    ~HttpConnection() override;

    // Sends an answer that was held back by a plan.
    void release();
    bool holding() const { return _held; }
    void abort();

private:
    void readRequests();
    void answer(const HttpAnswer& answer, bool closeAfter);
    void answerPlanned(const PlannedAnswer& plan, const HttpAnswer& handled, bool closeAfter);
    void finish();

    ServiceCore* _core;
    QPointer<QTcpSocket> _socket;
    bool _busy = false;          // an answer is still on its way; later requests wait
    bool _held = false;
    QByteArray _heldBytes;
    bool _heldClose = false;
    bool _closing = false;
    qsizetype _drainLeft = 0;
    bool _draining = false;      // a refused request's answer is out; the rest is read and dropped
};

} // namespace fv::dev
