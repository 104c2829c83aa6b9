/*
 * Parses and checks the values wake-on-LAN works with, chooses what to register and builds the
 * packet bytes. Text passes through strict parsers that give none for malformed input, so later
 * steps handle plain bytes and 32-bit numbers with the first octet highest. pickWolTarget reduces
 * an adapter listing to MAC texts on one network, and parseWakePush reads the same kind of MAC
 * list and network back from a push. Both apply usableMac and wakeable, so what one side registers
 * the other accepts.
 */
#include "service/wol_rules.h"

#include "platform/errors.h"

#include <QRegularExpression>
#include <algorithm>

namespace fv {

namespace {

// Tests ASCII ranges by hand because toUInt alone would also take blanks or a sign. A `min` of 1
// refuses empty parts.
bool hexDigits(QStringView text, int min, int max)
{
    if (text.size() < min || text.size() > max)
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    });
}

bool decimalDigits(QStringView text, int min, int max)
{
    if (text.size() < min || text.size() > max)
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

} // namespace

std::optional<MacBytes> parseMac(const QString& text)
{
    const QString trimmed = text.trimmed();
    const bool colons = trimmed.contains(u':');
    const bool dashes = trimmed.contains(u'-');
    // The two flags are equal when both separators occur or neither does; either way there is no
    // single one to split at.
    if (colons == dashes)
        return std::nullopt;
    const QStringList parts = trimmed.split(colons ? u':' : u'-');
    if (parts.size() != 6)
        return std::nullopt;
    MacBytes mac{};
    for (int i = 0; i < 6; ++i) {
        if (!hexDigits(parts[i], 1, 2))
            return std::nullopt;
        // One or two hexadecimal digits always fit a byte: "b" gives 0x0b, "ff" gives 0xff.
        mac[std::size_t(i)] = std::uint8_t(parts[i].toUInt(nullptr, 16));
    }
    return mac;
}

bool usableMac(const MacBytes& mac)
{
    // The lowest bit of the first byte marks a group address. The broadcast address
    // ff:ff:ff:ff:ff:ff falls out by the same test, since 0xff is odd.
    return (mac[0] & 1) == 0 && std::any_of(mac.begin(), mac.end(), [](std::uint8_t b) { return b != 0; });
}

QString macText(const MacBytes& mac)
{
    QStringList parts;
    // Padding to two digits gives each address one spelling, which pickWolTarget relies on to spot
    // duplicates.
    for (std::uint8_t b : mac)
        parts.append(QStringLiteral("%1").arg(uint(b), 2, 16, QLatin1Char('0')));
    return parts.join(u':');
}

std::optional<std::uint32_t> ipv4ToInt(const QString& text)
{
    const QStringList parts = text.trimmed().split(u'.');
    if (parts.size() != 4)
        return std::nullopt;
    std::uint32_t value = 0;
    for (const QString& part : parts) {
        if (!decimalDigits(part, 1, 3))
            return std::nullopt;
        const uint octet = part.toUInt();
        if (octet > 255)
            return std::nullopt;
        value = (value << 8) | octet;
    }
    return value;
}

QString intToIpv4(std::uint32_t value)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(value >> 24)
        .arg((value >> 16) & 0xff)
        .arg((value >> 8) & 0xff)
        .arg(value & 0xff);
}

std::optional<int> prefixFromMask(const QString& text)
{
    const QString t = text.trimmed().toLower();
    std::optional<std::uint32_t> mask;
    if (t.startsWith(QLatin1String("0x"))) {
        if (hexDigits(QStringView(t).mid(2), 1, 8))
            mask = t.mid(2).toUInt(nullptr, 16);
    } else {
        mask = ipv4ToInt(t);
    }
    if (!mask)
        return std::nullopt;
    int prefix = 0;
    // Counts ones from the top bit down. The bound is tested first, because at 32 the shift count
    // would be negative.
    while (prefix < 32 && (*mask & (std::uint32_t(1) << (31 - prefix))))
        ++prefix;
    const Ipv4Net exact{0, prefix};
    if (*mask != exact.mask())
        return std::nullopt;
    return prefix;
}

bool Ipv4Net::wakeable() const
{
    const std::uint32_t first = network >> 24;
    // Prefixes 31 and 32 have no separate broadcast address to send to; first octets from 224 up
    // are multicast and reserved ranges.
    return prefix >= 8 && prefix <= 30 && first != 0 && first != 127 && first < 224;
}

std::optional<Ipv4Net> Ipv4Net::of(const QString& address, int prefix)
{
    const auto value = ipv4ToInt(address);
    if (!value || prefix < 0 || prefix > 32)
        return std::nullopt;
    // The prefix range must be checked before this, since mask() shifts by 32 minus the prefix.
    Ipv4Net net{0, prefix};
    net.network = *value & net.mask();
    return net;
}

std::optional<Ipv4Net> Ipv4Net::parse(const QString& text)
{
    const QStringList parts = text.trimmed().split(u'/');
    if (parts.size() != 2 || !decimalDigits(parts[1], 1, 2))
        return std::nullopt;
    const auto net = of(parts[0], parts[1].toInt());
    if (!net || net->network != *ipv4ToInt(parts[0]))
        return std::nullopt;
    return net;
}

nlohmann::ordered_json WolTarget::toJson() const
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const QString& mac : macs)
        list.push_back(mac.toStdString());
    return {{"macs", list}, {"network", network.text().toStdString()}};
}

std::optional<WolTarget> pickWolTarget(const QList<WolAdapter>& adapters)
{
    const Ipv4Net linkLocal = *Ipv4Net::parse(QStringLiteral("169.254.0.0/16"));
    QList<WolAdapter> candidates;
    for (const WolAdapter& adapter : adapters) {
        const auto mac = parseMac(adapter.mac);
        // The steps below dereference the network and the parsed MAC of each candidate without
        // asking again, so this filter must keep both conditions.
        if (adapter.network && adapter.network->wakeable() && mac && usableMac(*mac))
            candidates.append(adapter);
    }
    // Only moves link-local networks behind the others. The sort must be stable so that the
    // listing's order still decides among the rest.
    std::stable_sort(candidates.begin(), candidates.end(), [&](const WolAdapter& a, const WolAdapter& b) {
        return !linkLocal.contains(a.network->network) && linkLocal.contains(b.network->network);
    });
    if (candidates.isEmpty())
        return std::nullopt;
    WolTarget target{{}, *candidates.first().network};
    for (const WolAdapter& adapter : candidates) {
        // A target names a single network, the first candidate's; adapters on other networks are
        // dropped.
        if (*adapter.network != target.network)
            continue;
        const QString text = macText(*parseMac(adapter.mac));
        // Compared in macText's form, so "02-00-00-00-00-0B" and "2:0:0:0:0:b" count once.
        if (!target.macs.contains(text) && target.macs.size() < 4)
            target.macs.append(text);
    }
    if (target.macs.isEmpty())
        return std::nullopt;
    return target;
}

QString wolReadyText(const WolTarget& target)
{
    return QStringLiteral("On: ") + (target.macs.size() == 1 ? QStringLiteral("adapter") : QStringLiteral("adapters"))
        + QLatin1Char(' ') + target.macs.join(QStringLiteral(", ")) + QStringLiteral(" on ") + target.network.text()
        + QLatin1Char('.');
}

std::optional<QString> parseProcNetRoute(const QString& text)
{
    static const QRegularExpression namePattern(QStringLiteral("^[A-Za-z0-9._-]+$"));
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    std::optional<QString> best;
    qint64 bestMetric = 0;
    const QStringList lines = text.split(u'\n');
    // The first line names the columns: Iface Destination Gateway Flags RefCnt Use Metric Mask ...
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList fields = lines[i].split(blanks, Qt::SkipEmptyParts);
        // Eight columns make the indexes 1, 3 and 6 below valid and drop the empty last line.
        if (fields.size() < 8)
            continue;
        bool destinationOk = false, flagsOk = false, metricOk = false;
        const uint destination = fields[1].toUInt(&destinationOk, 16);
        const uint flags = fields[3].toUInt(&flagsOk, 16);
        // The metric is decimal, while destination and flags are hexadecimal.
        const qint64 metric = fields[6].toLongLong(&metricOk, 10);
        if (!destinationOk || !flagsOk || !metricOk || destination != 0 || !(flags & 0x1))
            continue;
        // With metrics 600, 100 and 100 the second route wins; the strict comparison keeps it over
        // the third.
        if (!best || metric < bestMetric) {
            best = fields[0];
            bestMetric = metric;
        }
    }
    // The name is checked on the winner only: if it does not fit, there is no falling back to the
    // next route.
    if (!best || !namePattern.match(*best).hasMatch())
        return std::nullopt;
    return best;
}

// `reportableId` is cleared at the start, set once the ID has a fitting type and length, and
// cleared again on success. Each return between the last two leaves it filled, so a new check
// belongs there if its failure should be reported.
std::optional<WakePush> parseWakePush(const nlohmann::ordered_json& push, QString* reportableId)
{
    if (reportableId)
        reportableId->clear();
    if (!push.is_object())
        return std::nullopt;
    const auto idIt = push.find("wakeId");
    if (idIt == push.end() || !idIt->is_string())
        return std::nullopt;
    const QString wakeId = QString::fromStdString(idIt->get<std::string>());
    if (wakeId.isEmpty() || wakeId.size() > 128)
        return std::nullopt;
    if (reportableId)
        *reportableId = wakeId;
    // An ID with blanks, control or non-ASCII characters is refused here, yet stays reportable.
    if (!std::all_of(wakeId.begin(), wakeId.end(), [](QChar c) { return c >= u'!' && c <= u'~'; }))
        return std::nullopt;
    WakePush out;
    out.wakeId = wakeId;
    const auto macsIt = push.find("macs");
    if (macsIt == push.end() || !macsIt->is_array() || macsIt->empty() || macsIt->size() > 4)
        return std::nullopt;
    for (const auto& entry : *macsIt) {
        if (!entry.is_string())
            return std::nullopt;
        const auto mac = parseMac(QString::fromStdString(entry.get<std::string>()));
        // One bad MAC refuses the whole push, not just that entry.
        if (!mac || !usableMac(*mac))
            return std::nullopt;
        out.macs.append(*mac);
    }
    const auto netIt = push.find("network");
    if (netIt == push.end() || !netIt->is_string())
        return std::nullopt;
    const auto network = Ipv4Net::parse(QString::fromStdString(netIt->get<std::string>()));
    if (!network || !network->wakeable())
        return std::nullopt;
    out.network = *network;
    if (reportableId)
        reportableId->clear();
    return out;
}

QByteArray magicPacket(const MacBytes& mac)
{
    QByteArray packet(6, char(0xff));
    packet.reserve(102);
    for (int i = 0; i < 16; ++i)
        packet.append(reinterpret_cast<const char*>(mac.data()), 6);
    return packet;
}

QByteArray magicPacket(const QByteArray& mac)
{
    if (mac.size() != 6)
        throw ArgumentError(QStringLiteral("mac must be 6 bytes, not %1").arg(mac.size()));
    MacBytes bytes{};
    // The array holds exactly 6 bytes, so the length check has to come before this copy.
    std::copy(mac.begin(), mac.end(), bytes.begin());
    return magicPacket(bytes);
}

} // namespace fv
