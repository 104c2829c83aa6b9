// The wake-on-LAN rules without a network: MAC texts, masks, networks, the adapter choice,
// the route table, the "wol.wake" push and the magic packet.
#include "platform/errors.h"
#include "service/wol_rules.h"

#include <gtest/gtest.h>

using namespace fv;
using Json = nlohmann::ordered_json;

namespace {

// Parses a text and writes it back, so a case can compare the normal form: lower case, colons and
// two digits a part. A refused text gives nullopt.
std::optional<QString> macOf(const char* text)
{
    const auto mac = parseMac(QString::fromLatin1(text));
    return mac ? std::optional<QString>(macText(*mac)) : std::nullopt;
}

} // namespace

TEST(WolRules, MacTextsParseOrAreRefused)
{
    struct Case {
        const char* text;
        std::optional<QString> mac;
        // Looked at only when the text parses; in the refused rows the false has no effect.
        bool usable;
    };
    // Parsing and being usable are separate rules. One separator is allowed throughout and a part
    // may have one digit, so "a" becomes "0a". The last two rows parse but cannot name a single
    // adapter: 01 has the lowest bit of the first byte set, which marks a group address, and the
    // other is all zeros. A first byte of 02 has that bit clear and is accepted.
    const Case cases[] = {
        {"00-1B-21-0A-0B-0C", QStringLiteral("00:1b:21:0a:0b:0c"), true},
        {"0:1b:21:a:b:c", QStringLiteral("00:1b:21:0a:0b:0c"), true},
        {"  02:00:5e:10:00:01 ", QStringLiteral("02:00:5e:10:00:01"), true},
        {"00:1b-21:0a:0b:0c", std::nullopt, false},                        // both separators
        {"00:1b:21:0a:0b", std::nullopt, false},                           // five parts
        {"00:1b:21:0a:0b:0c:0d", std::nullopt, false},                     // seven parts
        {"00:1b:21:0a:0b:", std::nullopt, false},                          // an empty part
        {"000:1b:21:0a:0b:0c", std::nullopt, false},                       // three digits
        {"00:1g:21:0a:0b:0c", std::nullopt, false},                        // not hexadecimal
        {"001b210a0b0c", std::nullopt, false},                             // no separator
        {"01:00:5e:00:00:01", QStringLiteral("01:00:5e:00:00:01"), false}, // group address
        {"00:00:00:00:00:00", QStringLiteral("00:00:00:00:00:00"), false}, // all zeros
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(macOf(c.text), c.mac);
        if (const auto mac = parseMac(QString::fromLatin1(c.text))) {
            EXPECT_EQ(usableMac(*mac), c.usable);
        }
    }
    // Different spellings of one address give equal values, so parsed MACs can be compared
    // directly.
    EXPECT_EQ(parseMac(QStringLiteral("00-1B-21-0A-0B-0C")), parseMac(QStringLiteral("0:1b:21:a:b:c")));
}

TEST(WolRules, MasksGiveAPrefixOnlyWhenTheirOnesLead)
{
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"0xffffff00", 24},
        {"0XFFFF0000", 16},
        {" 255.255.255.0 ", 24},
        {"255.255.255.252", 30},
        {"0.0.0.0", 0},
        {"0x0", 0},
        {"255.255.255.255", 32},
        {"0xff00ff00", std::nullopt},
        {"255.0.255.0", std::nullopt},
        {"0x1ffffffff", std::nullopt},
        {"0x", std::nullopt},
        {"255.255.255", std::nullopt},
        {"255.255.255.256", std::nullopt},
        {"", std::nullopt},
    };
    // Compared as optionals, because a prefix of 0 is a valid answer and must stay distinct from
    // no answer.
    for (const auto& [text, prefix] : cases)
        EXPECT_EQ(prefixFromMask(QString::fromLatin1(text)), prefix) << text;
}

TEST(WolRules, AddressesAndNetworks)
{
    // One byte for each part, the first part highest: 192, 168, 1 and 7 are c0, a8, 01 and 07.
    // Blanks around the text are ignored.
    EXPECT_EQ(ipv4ToInt(QStringLiteral(" 192.168.1.7 ")), 0xc0a80107u);
    EXPECT_EQ(intToIpv4(0xc0a80107u), QStringLiteral("192.168.1.7"));
    // Besides wrong counts and values over 255, a part with too many digits, a sign, letters or
    // nothing in it is refused.
    for (const char* bad : {"192.168.1", "192.168.1.256", "192.168.1.0007", "192.168.1.-1", "a.b.c.d", "1..2.3"})
        EXPECT_EQ(ipv4ToInt(QString::fromLatin1(bad)), std::nullopt) << bad;

    const auto net = Ipv4Net::parse(QStringLiteral("192.168.1.0/24"));
    ASSERT_TRUE(net);
    // The broadcast address has all host bits set: a /24 leaves 8 of them, so the last part
    // becomes 255.
    EXPECT_EQ(net->broadcast(), QStringLiteral("192.168.1.255"));
    EXPECT_EQ(net->text(), QStringLiteral("192.168.1.0/24"));
    // of() takes the address of a host and clears its host bits, here the 77, whereas parse()
    // below refuses a text that has any.
    EXPECT_EQ(Ipv4Net::of(QStringLiteral("192.168.1.77"), 24), net);
    // Prefix 0 is an edge case of its own: shifting a 32-bit value by 32 is undefined in C++, so
    // its mask cannot come from a plain shift.
    EXPECT_EQ(Ipv4Net::of(QStringLiteral("10.1.2.3"), 0)->text(), QStringLiteral("0.0.0.0/0"));
    EXPECT_EQ(Ipv4Net::of(QStringLiteral("10.1.2.3"), 33), std::nullopt);

    // Each is refused as the network of a wake: host bits, too small, loopback, multicast, and
    // texts that are no network at all.
    struct Case {
        const char* text;
        // Tells apart the two places where a network can be refused: false when parse() already
        // rejects the text, true when it parses and wakeable() has to say no.
        bool parses;
    };
    // The /31 is too small and the /7 too wide, yet both are well-formed networks and parse.
    // "/008" and a second slash are errors of the text itself.
    const Case invalid[] = {{"192.168.1.5/24", false}, {"10.0.0.0/31", true}, {"127.0.0.0/8", true},
                            {"224.0.0.0/8", true},     {"0.0.0.0/8", true},   {"10.0.0.0/7", true},
                            {"10.0.0.0/008", false},   {"10.0.0.0", false},   {"10.0.0.0/8/8", false}};
    for (const Case& c : invalid) {
        const auto parsed = Ipv4Net::parse(QString::fromLatin1(c.text));
        EXPECT_EQ(parsed.has_value(), c.parses) << c.text;
        // Written so that both kinds pass through one check: either nothing was parsed or the
        // parsed network is not wakeable.
        EXPECT_FALSE(parsed && parsed->wakeable()) << c.text;
    }
    // Covers the edges of what is accepted: /8 and /30 are the neighbours of the refused /7 and
    // /31, and 223 is the last first part before multicast starts at 224.
    for (const char* good : {"10.0.0.0/8", "192.168.1.0/24", "172.16.4.0/30", "223.1.0.0/16"})
        EXPECT_TRUE(Ipv4Net::parse(QString::fromLatin1(good))->wakeable()) << good;
}

TEST(WolRules, TheTargetIsTheFirstWakeableNetworkWithItsUsableMacs)
{
    // Returns the optional as it is for the adapters, which may have no network. The expected
    // targets dereference it, so their texts have to parse.
    const auto net = [](const char* text) { return Ipv4Net::parse(QString::fromLatin1(text)); };
    struct Case {
        const char* name;
        QList<WolAdapter> adapters;
        std::optional<WolTarget> target;
    };
    const Case cases[] = {
        {"one adapter",
         {{QStringLiteral("00-1B-21-0A-0B-0C"), net("192.168.1.0/24")}},
         WolTarget{{QStringLiteral("00:1b:21:0a:0b:0c")}, *net("192.168.1.0/24")}},
        {"link-local after the others",
         {{QStringLiteral("02:00:00:00:00:01"), net("169.254.0.0/16")},
          {QStringLiteral("02:00:00:00:00:02"), net("10.0.0.0/8")}},
         WolTarget{{QStringLiteral("02:00:00:00:00:02")}, *net("10.0.0.0/8")}},
        {"several MACs on one network, duplicates once, at most 4",
         {{QStringLiteral("02:00:00:00:00:01"), net("10.0.0.0/8")},
          {QStringLiteral("02:00:00:00:00:01"), net("10.0.0.0/8")},
          {QStringLiteral("02:00:00:00:00:02"), net("10.0.0.0/8")},
          {QStringLiteral("02:00:00:00:00:09"), net("192.168.0.0/16")},
          {QStringLiteral("02:00:00:00:00:03"), net("10.0.0.0/8")},
          {QStringLiteral("02:00:00:00:00:04"), net("10.0.0.0/8")},
          {QStringLiteral("02:00:00:00:00:05"), net("10.0.0.0/8")}},
         WolTarget{{QStringLiteral("02:00:00:00:00:01"), QStringLiteral("02:00:00:00:00:02"),
                    QStringLiteral("02:00:00:00:00:03"), QStringLiteral("02:00:00:00:00:04")},
                   *net("10.0.0.0/8")}},
        {"group MAC, zero MAC, loopback, /31 and no network",
         {{QStringLiteral("01:00:5e:00:00:01"), net("10.0.0.0/8")},
          {QStringLiteral("00:00:00:00:00:00"), net("10.0.0.0/8")},
          {QStringLiteral("02:00:00:00:00:01"), net("127.0.0.0/8")},
          {QStringLiteral("02:00:00:00:00:01"), net("10.0.0.0/31")},
          {QStringLiteral("02:00:00:00:00:01"), std::nullopt}},
         std::nullopt},
        {"nothing listed", {}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pickWolTarget(c.adapters), c.target) << c.name;

    // The MAC appears in its normal form although the adapter gave it in capitals with dashes.
    EXPECT_EQ(wolReadyText(*cases[0].target), QStringLiteral("On: adapter 00:1b:21:0a:0b:0c on 192.168.1.0/24."));
    // More than one MAC turns "adapter" into "adapters" and joins the addresses with commas.
    EXPECT_EQ(wolReadyText(WolTarget{{QStringLiteral("02:00:00:00:00:01"), QStringLiteral("02:00:00:00:00:02")},
                                     *net("10.0.0.0/8")}),
              QStringLiteral("On: adapters 02:00:00:00:00:01, 02:00:00:00:00:02 on 10.0.0.0/8."));
    // The same form that the WolDesks test finds in the body of B's registration.
    EXPECT_EQ(cases[0].target->toJson(), Json({{"macs", {"00:1b:21:0a:0b:0c"}}, {"network", "192.168.1.0/24"}}));
}

TEST(WolRules, TheDefaultRouteComesFromTheRouteTable)
{
    // The columns are split by tabs and the numbers are hexadecimal. Addresses are written as on a
    // little-endian machine, lowest byte first: 0101A8C0 is 192.168.1.1.
    const QString head = QStringLiteral(
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n");
    struct Case {
        const char* name;
        QString rows;
        std::optional<QString> interface;
    };
    // A default route has destination and mask 00000000, and bit 1 of the flags says that it is
    // up: 0003 has it, 0002 does not. Of two defaults the lower metric wins, 100 over 600,
    // wherever it stands; on a tie the earlier row stays. Names with a blank, a semicolon or a
    // slash are refused even when the rest of the row is valid.
    const Case cases[] = {
        {"one default",
         QStringLiteral("eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                        "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"),
         QStringLiteral("eth0")},
        {"two defaults: the lowest metric",
         QStringLiteral("wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                        "enp3s0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"),
         QStringLiteral("enp3s0")},
        {"equal metrics: the first",
         QStringLiteral("eth1\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                        "eth2\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"),
         QStringLiteral("eth1")},
        {"a default that is not up", QStringLiteral("eth0\t00000000\t0101A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n"),
         std::nullopt},
        {"no default", QStringLiteral("eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"), std::nullopt},
        {"a bad name", QStringLiteral("et h0;rm\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"),
         std::nullopt},
        {"a name with a slash", QStringLiteral("eth/0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"),
         std::nullopt},
        {"short and unreadable rows", QStringLiteral("eth0\t00000000\n\nzz\tzz\tzz\tzz\tzz\tzz\tzz\tzz\n"),
         std::nullopt},
    };
    // The rows are put under the heading line, which must not be taken for a route itself.
    for (const Case& c : cases)
        EXPECT_EQ(parseProcNetRoute(head + c.rows), c.interface) << c.name;
    // A table that could not be read arrives as an empty text, without even the heading, and gives
    // no interface.
    EXPECT_EQ(parseProcNetRoute(QString()), std::nullopt);
}

TEST(WolRules, PushesAreValidatedWhole)
{
    const Json good = {{"wakeId", "w-1"}, {"macs", {"00-1B-21-0A-0B-0C"}}, {"network", "192.168.1.0/24"}};
    // Copies the valid push and replaces one field, so that each case built with it is wrong, or
    // at a limit, in that field alone.
    const auto with = [&](const char* key, Json value) {
        Json push = good;
        push[key] = std::move(value);
        return push;
    };
    // Made separately because with() can set a field but not take one away.
    const Json noId = [&] {
        Json p = good;
        p.erase("wakeId");
        return p;
    }();
    struct Case {
        const char* name;
        Json push;
        bool valid;
        QString reported; // the wake ID answered "bad_request", "" for none
    };
    // One bad part refuses the whole push: the group MAC 03 is not simply dropped from beside the
    // good one. The ID is reported back when it is a string of 1 to 128 characters, even if a
    // blank or control character in it is the very reason for the refusal. An ID that is absent,
    // empty, too long or no string cannot be answered, so nothing is reported.
    const Case cases[] = {
        {"valid", good, true, {}},
        {"4 MACs",
         with("macs", {"02:00:00:00:00:01", "02:00:00:00:00:02", "02:00:00:00:00:03", "02:00:00:00:00:04"}),
         true,
         {}},
        {"5 MACs",
         with(
             "macs",
             {"02:00:00:00:00:01", "02:00:00:00:00:02", "02:00:00:00:00:03", "02:00:00:00:00:04", "02:00:00:00:00:05"}),
         false, QStringLiteral("w-1")},
        {"no MAC", with("macs", Json::array()), false, QStringLiteral("w-1")},
        {"a group MAC", with("macs", {"02:00:00:00:00:01", "03:00:00:00:00:01"}), false, QStringLiteral("w-1")},
        {"a zero MAC", with("macs", {"00:00:00:00:00:00"}), false, QStringLiteral("w-1")},
        {"a MAC that is no string", with("macs", {7}), false, QStringLiteral("w-1")},
        {"host bits", with("network", "192.168.1.5/24"), false, QStringLiteral("w-1")},
        {"a /31", with("network", "10.0.0.0/31"), false, QStringLiteral("w-1")},
        {"loopback", with("network", "127.0.0.0/8"), false, QStringLiteral("w-1")},
        {"multicast", with("network", "224.0.0.0/8"), false, QStringLiteral("w-1")},
        {"128 characters", with("wakeId", std::string(128, 'x')), true, {}},
        {"129 characters", with("wakeId", std::string(129, 'x')), false, {}},
        {"an empty ID", with("wakeId", ""), false, {}},
        {"an ID that is no string", with("wakeId", 5), false, {}},
        {"no ID", noId, false, {}},
        {"a blank in the ID", with("wakeId", "w 1"), false, QStringLiteral("w 1")},
        {"a control character in the ID", with("wakeId", "w\n1"), false, QStringLiteral("w\n1")},
        {"not an object", Json::array({good}), false, {}},
    };
    for (const Case& c : cases) {
        // Starts with a value that no case expects, so the parser has to clear it when there is
        // nothing to report.
        QString reported = QStringLiteral("stale");
        const auto push = parseWakePush(c.push, &reported);
        EXPECT_EQ(push.has_value(), c.valid) << c.name;
        EXPECT_EQ(reported, c.reported) << c.name;
    }
    // The second argument may be left out by a caller that does not want the ID of a refused push.
    const auto push = parseWakePush(good);
    ASSERT_TRUE(push);
    EXPECT_EQ(push->wakeId, QStringLiteral("w-1"));
    EXPECT_EQ(push->network.text(), QStringLiteral("192.168.1.0/24"));
    // value(0) gives an empty MAC if the list has none, so the comparison would fail without
    // reading past its end.
    EXPECT_EQ(macText(push->macs.value(0)), QStringLiteral("00:1b:21:0a:0b:0c"));
}

TEST(WolRules, TheMagicPacketIsSixFfAndSixteenMacs)
{
    const QByteArray mac = QByteArray::fromHex("001b210a0b0c");
    const QByteArray packet = magicPacket(mac);
    // Six bytes of ff and sixteen copies of a six-byte MAC: 6 + 16 * 6 = 102.
    ASSERT_EQ(packet.size(), 102);
    EXPECT_EQ(packet.left(6), QByteArray(6, char(0xff)));
    // Copy i starts at 6 + 6 * i, so the last one starts at 96 and ends with the packet at 102.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(packet.mid(6 + 6 * i, 6), mac) << i;
    // parseMac() gives the six raw bytes that magicPacket() takes, so its result can be passed on
    // directly.
    EXPECT_EQ(magicPacket(*parseMac(QStringLiteral("00:1b:21:0a:0b:0c"))), packet);
    // Nothing at all, one byte too few and one too many: a wrong length must throw and not give a
    // packet of another size.
    for (int length : {0, 5, 7}) {
        try {
            magicPacket(QByteArray(length, '\x02'));
            // Reached only when the call did not throw.
            ADD_FAILURE() << length << " bytes made a packet";
        } catch (const ArgumentError& error) {
            // The message has to name the argument at fault, not merely be of the right type.
            EXPECT_TRUE(error.text().contains(QStringLiteral("mac"))) << error.text().toStdString();
        }
    }
}
