// Wake-on-LAN's readers of outside text: a "wol.wake" push from the service (JSON, read with
// the bounded reader), and each line as a MAC, an IPv4 address, a mask and a network, and the
// whole text as /proc/net/route. What a reader accepts writes out and reads back the same; a
// push it accepts holds only usable MACs on a network a wake may go to, and a push it refuses
// names its wake ID for the answer only when that ID is a text of 1 to 128 characters.
#include "service/wol_rules.h"
#include "wire/bounded_json.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void readLine(const QString& line)
{
    if (const auto mac = fv::parseMac(line)) {
        const QString text = fv::macText(*mac);
        check(text.size() == 17 && fv::parseMac(text) == mac);
        check(fv::magicPacket(*mac).size() == 102);
        check(fv::magicPacket(QByteArray(reinterpret_cast<const char*>(mac->data()), 6)) == fv::magicPacket(*mac));
    }
    if (const auto address = fv::ipv4ToInt(line))
        check(fv::ipv4ToInt(fv::intToIpv4(*address)) == address);
    if (const auto prefix = fv::prefixFromMask(line))
        check(*prefix >= 0 && *prefix <= 32);
    if (const auto network = fv::Ipv4Net::parse(line)) {
        check(network->prefix >= 0 && network->prefix <= 32 && (network->network & ~network->mask()) == 0);
        check(fv::Ipv4Net::parse(network->text()) == network && network->contains(network->broadcastValue()));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const QString all = QString::fromUtf8(text.data(), qsizetype(text.size()));

    if (const auto push = fv::wire::parseBoundedJson<nlohmann::ordered_json>(text)) {
        QString reportable;
        if (const auto wake = fv::parseWakePush(*push, &reportable)) {
            check(reportable.isEmpty() && !wake->wakeId.isEmpty() && wake->wakeId.size() <= 128);
            check(!wake->macs.isEmpty() && wake->macs.size() <= 4 && wake->network.wakeable());
            for (const auto& mac : wake->macs)
                check(fv::usableMac(mac));
        } else {
            check(reportable.size() <= 128);
            if (!reportable.isEmpty())
                check(push->is_object() && push->value("wakeId", std::string()) == reportable.toStdString());
        }
    }

    if (const auto name = fv::parseProcNetRoute(all)) {
        check(!name->isEmpty());
        for (const QChar c : *name)
            check(c.isLetterOrNumber() || c == u'.' || c == u'_' || c == u'-');
    }
    for (const QString& line : all.split(QLatin1Char('\n')))
        readLine(line);
    return 0;
}
