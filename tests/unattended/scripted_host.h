/*
 * Puts a desk into a running session without a server or a network and lets a test speak to it as
 * the other side. Building a ScriptedHost sets the desk's request state, enters the session,
 * prepares the peer connection and hands over the control channel last, so whatever the desk says
 * on opening can be read at once. A test then calls challenge, code and result, which all pass
 * through send and run the event loop before they return. The desk's answers are read back with
 * sent or summary. The desk is held by reference and has to outlive the host.
 */
#pragma once
// The host end of a controller desk's unattended session, driven by the test: the desk is put
// into session "s1" as a controller that asked for unattended access, its control channel is
// joined to an in-memory channel the test writes the host's messages into, and its peer
// connection names the certificates below in both descriptions and in its statistics.
#include "desk/desk.h"
#include "service/device_identity.h"
#include "session/auth_transcript.h"
#include "support/async_test.h"
#include "support/desk_state.h"
#include "support/memory_rtc.h"
#include "support/session_builder.h"

#include <QCoreApplication>
#include <QStringList>

namespace fvtest {

using fv::Json;

// Writes one hex digit as 32 pairs parted by colons, the usual form of a SHA-256 fingerprint: 'A'
// gives AA:AA and so on, 64 digits and 31 colons.
inline QString fingerprintOf(char hexDigit)
{
    QStringList pairs;
    for (int i = 0; i < 32; ++i)
        pairs << QString(2, QLatin1Char(hexDigit));
    return pairs.join(QLatin1Char(':'));
}

// The two certificates use different digits, so mixing up the host's and the controller's side
// gives a different value.
inline const QString hostCertificate = fingerprintOf('A');
inline const QString controllerCertificate = fingerprintOf('C');
inline const QString hostDeskId = QStringLiteral("222333444");

// The byte count can be changed to build a nonce of another length than the usual 32.
inline QString nonceOf(char fill, int bytes = 32)
{
    return fv::encodeBase64Url(QByteArray(bytes, fill));
}

inline const QString nonce1 = nonceOf('\x01');
// code() and result() use nonce1 unless told otherwise; this one stands for a nonce other than the
// challenge's.
inline const QString nonce2 = nonceOf('\x02');

// A description naming the certificate `fingerprint` (and, for the in-memory engine, the
// connection `peer` it came from).
inline QString sdpNaming(const QString& fingerprint, const QString& peer = {})
{
    // SDP lines end in a carriage return and a line feed. Without a peer the x-memory-peer
    // attribute stays empty, as in the controller's own offer.
    return QStringLiteral("v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=x-memory-peer:") + peer
        + QStringLiteral("\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=fingerprint:sha-256 ") + fingerprint
        + QStringLiteral("\r\n");
}

// The defaults describe an ordinary unattended session, so a test names only what it wants to
// differ.
struct HostSetup {
    bool certificates = true; // the statistics name both certificates
    const char* mode = "unattended";
    // What the desk itself asked for, kept apart from the session's mode so that a test can let
    // the two disagree.
    bool requestedUnattended = true;
};

struct ScriptedHost {
    fv::Desk& desk;
    // Declared before the connections it makes, so it is destroyed after them.
    fv::MemoryRtcEngine engine;
    std::shared_ptr<fv::RtcPeerConnection> connection;
    std::shared_ptr<fv::RtcPeerConnection> hostConnection;
    std::shared_ptr<fv::MemoryDataChannel> hostEnd;
    std::shared_ptr<fv::MemoryDataChannel> controllerEnd;

    ScriptedHost(fv::Desk& controller, const HostSetup& setup = {}) : desk(controller)
    {
        fv::DeskStateAccess::setRequested(desk, hostDeskId);
        fv::DeskStateAccess::setUnattendedRequest(desk, setup.requestedUnattended);
        fv::DeskStateAccess::setControllerAuth(desk, fv::ControllerAuthState::pending, {});
        fv::Session& s = enterSession(desk,
                                      Json{{"id", "s1"},
                                           {"state", "active"},
                                           {"mode", setup.mode},
                                           {"hostDeviceId", "host-dev"},
                                           {"controllerDeviceId", "ctl-dev"},
                                           {"hostName", "Studio"},
                                           {"controllerName", "Laptop"},
                                           {"hostPublicId", hostDeskId.toStdString()},
                                           {"capabilities", Json::array({"screen.view", "input.control"})},
                                           {"requestedCapabilities", Json::array({"screen.view", "input.control"})},
                                           {"permissionEpoch", 1}});
        connection = engine.createPeerConnection(fv::RtcConfiguration{});
        hostConnection = engine.createPeerConnection(fv::RtcConfiguration{});
        const QString hostName = static_cast<fv::MemoryPeerConnection&>(*hostConnection).name();
        // The controller is the offering side: its local offer has to be in place before the
        // host's answer can be applied.
        fvtest::await(connection->setLocalDescription({fv::RtcSdpType::Offer, sdpNaming(controllerCertificate)}));
        fvtest::await(connection->setRemoteDescription({fv::RtcSdpType::Answer, sdpNaming(hostCertificate, hostName)}));
        fv::RtcStatsReport stats;
        // The transport entry refers to the certificates by id, CL for the local and CR for the
        // remote one. With certificates switched off the ids remain but lead to no entry.
        stats.stats.push_back(
            {{"id", "T0"}, {"type", "transport"}, {"localCertificateId", "CL"}, {"remoteCertificateId", "CR"}});
        if (setup.certificates) {
            stats.stats.push_back({{"id", "CL"},
                                   {"type", "certificate"},
                                   {"fingerprintAlgorithm", "sha-256"},
                                   {"fingerprint", controllerCertificate.toStdString()}});
            stats.stats.push_back({{"id", "CR"},
                                   {"type", "certificate"},
                                   {"fingerprintAlgorithm", "sha-256"},
                                   {"fingerprint", hostCertificate.toStdString()}});
        }
        static_cast<fv::MemoryPeerConnection&>(*connection).setStats(stats);
        SessionBuilder::connection(s, connection);
        // Two joined ends: what the test sends on the first arrives at the desk on the second, and
        // the desk's own messages are recorded on the second.
        auto [a, b] = fv::MemoryDataChannel::pair(QStringLiteral("control"));
        hostEnd = a;
        controllerEnd = b;
        // Comes after the descriptions, the statistics and the connection are set, because the
        // desk may start to speak as soon as it has the channel.
        s.controlChannel().take(controllerEnd);
        settle();
    }

    // Handling one event can post the next, so a single pass may leave a chain of steps half done;
    // five passes are made. It never waits, so a timer that is not yet due or work on another
    // thread needs a real wait in the test.
    static void settle()
    {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    // The host sends one control message.
    void send(Json message)
    {
        // The version goes in first, so a message with a "v" of its own overwrites it.
        Json framed{{"v", 1}};
        for (auto it = message.begin(); it != message.end(); ++it)
            framed[it.key()] = it.value();
        hostEnd->send(QString::fromStdString(framed.dump()));
        settle();
    }
    void challenge(const QString& nonce, Json methods = Json::array({"device-key", "password"}),
                   const char* purpose = "unattended")
    {
        send(Json{
            {"type", "auth.challenge"}, {"nonce", nonce.toStdString()}, {"purpose", purpose}, {"methods", methods}});
    }
    // The digits and the expiry are Json and not int, so a test can also send a value of the wrong
    // type.
    void code(Json digits = 6, Json expires = 60, const QString& nonce = nonce1)
    {
        send(Json{
            {"type", "auth.code"}, {"nonce", nonce.toStdString()}, {"digits", digits}, {"expiresInSeconds", expires}});
    }
    // The fields are added to the type and the nonce, and replace them if they carry the same key.
    // For example ok false with reason "timeout" gives a message of four entries.
    void result(Json fields, const QString& nonce = nonce1)
    {
        Json message{{"type", "auth.result"}, {"nonce", nonce.toStdString()}};
        for (auto it = fields.begin(); it != fields.end(); ++it)
            message[it.key()] = it.value();
        send(message);
    }
    // What the controller sent on the control channel, its media features (announced at
    // open and again after signing in) left out.
    QList<Json> sent() const
    {
        // Built anew from all the controller's end has recorded, so the list grows over the test
        // and is never reset; back() is the latest message.
        QList<Json> out;
        for (const auto& m : controllerEnd->sent()) {
            Json message = Json::parse(m.data.toStdString());
            if (message.value("type", "") != "features")
                out << std::move(message);
        }
        return out;
    }
    // How many times the controller announced its media features.
    int featuresSent() const
    {
        int count = 0;
        // The comparison counts as 1 or 0.
        for (const auto& m : controllerEnd->sent())
            count += Json::parse(m.data.toStdString()).value("type", "") == "features";
        return count;
    }
    // "type" plus the method, reason or code, per message (the hello left out).
    QStringList summary() const
    {
        // A stop message with reason "authentication_cancelled" becomes
        // "stop:authentication_cancelled". Details are appended in the fixed order method, reason,
        // code, whichever are present, and each has to be a string.
        QStringList out;
        for (const Json& m : sent()) {
            QString line = QString::fromStdString(m.value("type", ""));
            if (line == QLatin1String("hello"))
                continue;
            for (const char* detail : {"method", "reason", "code"})
                if (m.contains(detail))
                    line += QLatin1Char(':') + QString::fromStdString(m[detail].get<std::string>());
            out << line;
        }
        return out;
    }
};

} // namespace fvtest
