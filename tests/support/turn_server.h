#pragma once
// A real TURN server for a test: coturn's turnserver on 127.0.0.1 only, with time-limited
// credentials checked against a shared secret (the usual TURN REST form the development service
// mints), relays on 127.0.0.1 that may reach loopback peers, and nothing read from /etc or
// written outside a folder of its own. Stopped with the object.
#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>

namespace fvtest {

class TurnServer {
public:
    // The program's path, empty when coturn is not installed.
    static QString program()
    {
        const QString onPath = QStandardPaths::findExecutable(QStringLiteral("turnserver"));
        return onPath.isEmpty()
            ? QStandardPaths::findExecutable(QStringLiteral("turnserver"), {QStringLiteral("/usr/bin")})
            : onPath;
    }

    explicit TurnServer(const QString& secret, int limitMs = 20'000)
    {
        m_port = freePort();
        if (m_port == 0 || !m_dir.isValid())
            return;
        const QString dir = m_dir.path();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(program(),
                        {
                            QStringLiteral("-n"), // no configuration file
                            QStringLiteral("--listening-ip=127.0.0.1"),
                            QStringLiteral("--relay-ip=127.0.0.1"),
                            QStringLiteral("--listening-port=%1").arg(m_port),
                            QStringLiteral("--use-auth-secret"),
                            QStringLiteral("--static-auth-secret=") + secret,
                            QStringLiteral("--realm=farolivent.test"),
                            QStringLiteral("--allow-loopback-peers"), // both desks are on this computer
                            QStringLiteral("--no-tls"),
                            QStringLiteral("--no-dtls"),
                            QStringLiteral("--no-cli"),
                            QStringLiteral("--no-rfc5780"),
                            QStringLiteral("--no-software-attribute"),
                            QStringLiteral("--log-file=stdout"),
                            QStringLiteral("--simple-log"),
                            QStringLiteral("--userdb=") + dir + QStringLiteral("/turndb"),
                            QStringLiteral("--pidfile=") + dir + QStringLiteral("/turnserver.pid"),
                        });
        if (!m_process.waitForStarted(limitMs))
            return;
        // Ready once its TCP listener on the same port takes a connection.
        QElapsedTimer clock;
        clock.start();
        while (!m_ready && m_process.state() == QProcess::Running && clock.elapsed() < limitMs) {
            QTcpSocket probe;
            probe.connectToHost(QStringLiteral("127.0.0.1"), m_port);
            m_ready = probe.waitForConnected(500);
            if (!m_ready)
                QThread::msleep(50);
        }
    }
    ~TurnServer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5'000);
        }
    }
    TurnServer(const TurnServer&) = delete;
    TurnServer& operator=(const TurnServer&) = delete;

    bool ready() const { return m_ready; }
    // "turn:127.0.0.1:<port>"
    QString url() const { return QStringLiteral("turn:127.0.0.1:%1").arg(m_port); }
    // What the server printed so far, for a failure's message.
    QString log()
    {
        m_log += QString::fromUtf8(m_process.readAll());
        return m_log;
    }

private:
    // A port free on 127.0.0.1 for both UDP and TCP at this moment.
    static quint16 freePort()
    {
        for (int attempt = 0; attempt < 20; ++attempt) {
            QUdpSocket udp;
            if (!udp.bind(QHostAddress::LocalHost, 0))
                continue;
            QTcpSocket tcp;
            if (tcp.bind(QHostAddress::LocalHost, udp.localPort()))
                return udp.localPort();
        }
        return 0;
    }

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    bool m_ready = false;
    QString m_log;
};

} // namespace fvtest
