/*
 * Finds the adapter this computer could be woken through and sends wake packets over UDP. For
 * discovery, the default route's interface name leads to that adapter's MAC and IPv4 networks, and
 * pickWolTarget makes the target from them. Sending starts from parsed MACs and a network instead:
 * one socket is bound, then the same packets go out in rounds with a pause on the given clock.
 * Refused input and socket trouble come back as a reason text in the result.
 */
#include "service/wol_network.h"

#include "platform/clock.h"

#include <QFile>
#include <QNetworkInterface>
#include <QUdpSocket>
#include <algorithm>

namespace fv {

namespace {

class LinuxWolNetwork : public WolNetwork {
public:
    std::optional<QString> defaultRouteInterface() override
    {
        QFile table(QStringLiteral("/proc/net/route"));
        if (!table.open(QIODevice::ReadOnly))
            return std::nullopt;
        // The table is a few lines per interface; a bound keeps a strange file from costing much.
        return parseProcNetRoute(QString::fromLatin1(table.read(256 * 1024)));
    }

    QList<WolAdapter> adaptersNamed(const QString& name) override
    {
        const QNetworkInterface adapter = QNetworkInterface::interfaceFromName(name);
        if (!adapter.isValid())
            return {};
        QList<WolAdapter> out;
        const QString mac = adapter.hardwareAddress();
        for (const QNetworkAddressEntry& entry : adapter.addressEntries()) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            if (const auto net = Ipv4Net::of(entry.ip().toString(), entry.prefixLength()))
                out.append({mac, net});
        }
        // Keeps the MAC visible for an adapter without a usable IPv4 entry; pickWolTarget passes
        // over it because it has no network.
        if (out.isEmpty())
            out.append({mac, std::nullopt});
        return out;
    }

    QList<QHostAddress> ipv4Addresses() override
    {
        QList<QHostAddress> out;
        for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol)
                out.append(address);
        }
        return out;
    }
};

} // namespace

std::shared_ptr<WolNetwork> linuxWolNetwork()
{
    return std::make_shared<LinuxWolNetwork>();
}

std::optional<WolTarget> discoverWolTarget(WolNetwork& network)
{
    // An exception from the listing counts as finding no target, so callers have one outcome to
    // handle.
    try {
        const auto name = network.defaultRouteInterface();
        if (!name)
            return std::nullopt;
        return pickWolTarget(network.adaptersNamed(*name));
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QHostAddress> localAddressOn(WolNetwork& listing, const Ipv4Net& network)
{
    for (const QHostAddress& address : listing.ipv4Addresses()) {
        bool ok = false;
        const quint32 value = address.toIPv4Address(&ok);
        // Without `ok`, an IPv6 address would be tested as the value 0.
        if (ok && network.contains(value))
            return address;
    }
    return std::nullopt;
}

QCoro::Task<WolSendResult> sendMagicPackets(QList<MacBytes> macs, Ipv4Net network, WolSendOptions options, Clock& clock)
{
    // The empty list needs its own test because all_of is true for it.
    if (macs.isEmpty() || !std::all_of(macs.begin(), macs.end(), usableMac))
        co_return WolSendResult{0, QStringLiteral("bad_request")};
    // This address decides two things: what the socket is bound to, and whether the network's own
    // broadcast joins the destinations.
    const std::optional<QHostAddress> local = options.localOn ? options.localOn(network) : std::nullopt;
    QUdpSocket socket;
    // Qt allows broadcast on every UDP socket it opens (SO_BROADCAST), so nothing more is set.
    if (!socket.bind(local ? *local : QHostAddress(QHostAddress::AnyIPv4), 0))
        co_return WolSendResult{0, QStringLiteral("socket_error")};
    QList<QHostAddress> destinations;
    if (local)
        destinations.append(
            QHostAddress(options.networkBroadcast ? options.networkBroadcast(network) : network.broadcast()));
    destinations.append(QHostAddress(options.limitedBroadcast));
    int sent = 0;
    for (int round = 0; round < options.rounds; ++round) {
        if (round > 0) {
            auto gap = clock.sleep(options.gapMs);
            co_await std::move(gap);
        }
        // By default one MAC with both destinations makes 4 datagrams a round, 8 over the two
        // rounds.
        for (const MacBytes& mac : macs) {
            const QByteArray packet = magicPacket(mac);
            for (const QHostAddress& destination : destinations) {
                for (quint16 port : options.ports) {
                    // A failed send is the socket's error for that one datagram: the next goes on.
                    if (socket.writeDatagram(packet, destination, port) == packet.size())
                        ++sent;
                }
            }
        }
    }
    socket.close();
    // Also the outcome when there are no rounds or no ports, since nothing was counted.
    if (sent == 0)
        co_return WolSendResult{0, QStringLiteral("not_sent")};
    co_return WolSendResult{sent, QString()};
}

} // namespace fv
