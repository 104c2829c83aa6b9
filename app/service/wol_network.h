#pragma once
// What wake-on-LAN asks of this computer's network: the default route's adapter with its
// hardware address and IPv4 networks, the local address on a network, and sending magic packets
// over UDP. The listing sits behind `WolNetwork` (the Linux one reads /proc/net/route and
// QNetworkInterface, no child process); tests give a double of their own.
#include "service/wol_rules.h"

#include <QCoroTask>
#include <QHostAddress>
#include <functional>
#include <memory>

namespace fv {

class Clock;

class WolNetwork {
public:
    virtual ~WolNetwork() = default;
    // The interface of the default route, none without one or when the table cannot be read.
    virtual std::optional<QString> defaultRouteInterface() = 0;
    // The adapter of that name: its MAC as listed, once per IPv4 network on it (once with none
    // when it has no IPv4 address); empty when there is no such adapter.
    virtual QList<WolAdapter> adaptersNamed(const QString& name) = 0;
    // This computer's IPv4 addresses, in the listing's order.
    virtual QList<QHostAddress> ipv4Addresses() = 0;
};

// /proc/net/route and QNetworkInterface.
std::shared_ptr<WolNetwork> linuxWolNetwork();

// The target this desk can register: the default route's adapter through `pickWolTarget`;
// none when anything is missing.
std::optional<WolTarget> discoverWolTarget(WolNetwork& network);
// The first local IPv4 address inside `network`, none when there is none.
std::optional<QHostAddress> localAddressOn(WolNetwork& listing, const Ipv4Net& network);

// Where and how often a relayed wake is sent. The defaults are the product's: the network's own
// broadcast address (only when this desk has an address on it), then 255.255.255.255, on ports 9
// and 7, two rounds 250 ms apart. Tests replace the destinations with loopback ones.
struct WolSendOptions {
    QList<quint16> ports{9, 7};
    int rounds = 2;
    qint64 gapMs = 250;
    // The local address on the wake's network, none when this desk has none (then only the
    // limited broadcast is used). Unset: `localAddressOn` over the desk's WolNetwork.
    std::function<std::optional<QHostAddress>(const Ipv4Net&)> localOn;
    QString limitedBroadcast = QStringLiteral("255.255.255.255");
    // The destination that stands for the network's own broadcast. Unset: `Ipv4Net::broadcast`.
    std::function<QString(const Ipv4Net&)> networkBroadcast;
};

// The datagrams sent whole, and why nothing went when none did: "socket_error", "not_sent" or
// "bad_request".
struct WolSendResult {
    int sent = 0;
    QString reason;
};

// Sends one magic packet per MAC, destination and port in each round over one UDP socket bound
// to the local address on the network (else the IPv4 any-address), broadcast allowed. With 4
// MACs and both destinations that is 32 datagrams.
QCoro::Task<WolSendResult> sendMagicPackets(QList<MacBytes> macs, Ipv4Net network, WolSendOptions options,
                                            Clock& clock);

} // namespace fv
