#pragma once
// The rules of wake-on-LAN that need no network: hardware (MAC) addresses, IPv4 networks and
// masks, the choice of the adapter to register, the "wol.wake" push and the magic packet.
// Pure functions and values; the sockets and the interface listing are in wol_network.h.
#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>

namespace fv {

using MacBytes = std::array<std::uint8_t, 6>;

// Six bytes from 6 parts split at ":" or "-" (never both in one text), each of 1 or 2
// hexadecimal digits, after trimming; none for anything else.
std::optional<MacBytes> parseMac(const QString& text);
// An individual address (first byte even) that is not all zeros.
bool usableMac(const MacBytes& mac);
// Six lower-case two-digit hexadecimal bytes joined by ":".
QString macText(const MacBytes& mac);

// Four dotted decimal parts of 1 to 3 digits, each up to 255, after trimming; none otherwise.
std::optional<std::uint32_t> ipv4ToInt(const QString& text);
QString intToIpv4(std::uint32_t value);
// "0x" and 1 to 8 hexadecimal digits, or a dotted quad: the count of leading one bits when the
// mask is exactly those ones followed by zeros; none otherwise.
std::optional<int> prefixFromMask(const QString& text);

// An IPv4 network: an address whose host bits are zero and a prefix length 0..32.
struct Ipv4Net {
    std::uint32_t network = 0;
    int prefix = 0;

    std::uint32_t mask() const { return prefix == 0 ? 0 : ~std::uint32_t(0) << (32 - prefix); }
    std::uint32_t broadcastValue() const { return network | ~mask(); }
    QString broadcast() const { return intToIpv4(broadcastValue()); }
    QString text() const { return intToIpv4(network) + QLatin1Char('/') + QString::number(prefix); }
    bool contains(std::uint32_t address) const { return (address & mask()) == network; }
    // A network a wake may go to: prefix 8 to 30, first octet neither 0 nor 127, below 224.
    bool wakeable() const;
    bool operator==(const Ipv4Net&) const = default;

    // The network of an address: none when the address does not parse or the prefix is not 0..32.
    static std::optional<Ipv4Net> of(const QString& address, int prefix);
    // "address/prefix" with a prefix of 1 or 2 digits and no host bits set; none otherwise.
    static std::optional<Ipv4Net> parse(const QString& text);
};

// What this desk registers to be woken: 1 to 4 MAC texts and the network they are on.
struct WolTarget {
    QStringList macs;
    Ipv4Net network;
    bool operator==(const WolTarget&) const = default;
    nlohmann::ordered_json toJson() const;
};

// One network adapter as the listing gives it.
struct WolAdapter {
    QString mac;
    std::optional<Ipv4Net> network;
};

// The target made of the first adapter on a wakeable network (link-local ones last) and the
// usable MACs of every candidate on that network, at most 4; none when there is none.
std::optional<WolTarget> pickWolTarget(const QList<WolAdapter>& adapters);

// "On: adapter 02:…:0b on 192.168.1.0/24." ("adapters" and ", " for several).
QString wolReadyText(const WolTarget& target);

// The default route's interface in the text of /proc/net/route: the up route (flag 0x1) with
// destination 0 and the lowest metric, first of equals; its name must match
// ^[A-Za-z0-9._-]+$. None for anything else.
std::optional<QString> parseProcNetRoute(const QString& text);

// A valid "wol.wake" push.
struct WakePush {
    QString wakeId;
    QList<MacBytes> macs;
    Ipv4Net network;
};
// The push, or none; `reportableId` gets the wake ID of an invalid push that has a string ID of
// 1 to 128 characters (it is answered "bad_request"), else stays empty.
std::optional<WakePush> parseWakePush(const nlohmann::ordered_json& push, QString* reportableId = nullptr);

// Six 0xFF bytes and the MAC 16 times: 102 bytes.
QByteArray magicPacket(const MacBytes& mac);
// The same from raw bytes; an ArgumentError naming "mac" for another length than 6.
QByteArray magicPacket(const QByteArray& mac);

} // namespace fv
