// The rules around the session's media: reading the peer's features, the host's answer to a
// request for sound, the transport a description sets up, and the quality loop's readings and
// messages.
#include "session/media_features.h"
#include "session/quality_stats.h"
#include "session/transport_identity.h"

#include <gtest/gtest.h>

#include <functional>

using namespace fv;
using OJson = nlohmann::ordered_json;
// The statistics come as unordered JSON.
using StatsJson = nlohmann::json;

// Feeds hand-built messages, SDP text and statistics entries to the functions that hold the
// session's media rules, with no connection and no real clock: times are passed in as
// milliseconds. Most tests run a table of named cases through one function and print the case's
// name on a failure. The statistics tests are chained instead, since each reading returns counters
// that the next call takes as its starting point. The SDP tests build their descriptions from
// shared constant sections, and no test leaves state behind for another.
TEST(MediaFeatures, ReadsAWellFormedMessageAndIgnoresABadOneWhole)
{
    struct Case {
        const char* name;
        OJson message;
        // Whether readFeatures returns a value at all; one bad field is enough to lose the whole
        // message, the good names included.
        bool read;
    };
    // The names are short, lower-case and all different, f0 to f32, which leaves their number as
    // what sets this list apart from an ordinary one.
    OJson names33 = OJson::array();
    for (int i = 0; i < 33; ++i)
        names33.push_back("f" + std::to_string(i));
    // The first two cases are round trips: what featuresMessage writes, readFeatures must accept.
    // The names of 64 and 65 characters sit on either side of the length limit. A null "sound"
    // reads like a missing one, while an unknown word there is refused.
    const Case cases[] = {
        {"own message", featuresMessage(), true},
        {"host with sound", featuresMessage(false, QStringLiteral("no")), true},
        {"no list", OJson{{"type", "features"}}, false},
        {"wrong type", OJson{{"type", "feature"}, {"features", OJson::array()}}, false},
        {"33 names", OJson{{"type", "features"}, {"features", names33}}, false},
        {"a name of 65 characters", OJson{{"type", "features"}, {"features", {std::string(65, 'a')}}}, false},
        {"a name of 64 characters", OJson{{"type", "features"}, {"features", {std::string(64, 'a')}}}, true},
        {"an upper-case name", OJson{{"type", "features"}, {"features", {"Quality"}}}, false},
        {"an empty name", OJson{{"type", "features"}, {"features", {""}}}, false},
        {"a name that is a number", OJson{{"type", "features"}, {"features", {7}}}, false},
        {"sound maybe", OJson{{"type", "features"}, {"features", OJson::array()}, {"sound", "maybe"}}, false},
        {"sound null", OJson{{"type", "features"}, {"features", OJson::array()}, {"sound", nullptr}}, true},
        {"numeric reason",
         OJson{{"type", "features"}, {"features", OJson::array()}, {"sound", "unavailable"}, {"soundReason", 3}},
         false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readFeatures(c.message).has_value(), c.read) << c.name;

    // This message is untidy but valid. It repeats a name, and its reason mixes a line separator,
    // zero-width spaces, doubled spaces and a tab, which must all come out as single spaces or
    // vanish at the ends.
    const auto features = readFeatures(OJson{{"type", "features"},
                                             {"features", {"quality", "quality", "sound.request"}},
                                             {"sound", "unavailable"},
                                             {"soundReason", "  Not\u2028here\u200b\u200b  now\t"}});
    // Stops the test here if nothing was read, because the lines below dereference the optional.
    ASSERT_TRUE(features);
    // Three names were sent and two are kept: the repeated "quality" counts once.
    EXPECT_EQ(features->names.size(), 2);
    EXPECT_TRUE(features->has(QStringLiteral("quality")));
    EXPECT_EQ(features->soundReason, QStringLiteral("Not here now"));
    // When the peer gave a reason of its own, that text is shown in place of the stock sentence
    // checked further down.
    EXPECT_EQ(soundBlockedReason(*features), QStringLiteral("Not here now"));
    // A reason without "unavailable" is not kept.
    const auto available = readFeatures(
        OJson{{"type", "features"}, {"features", OJson::array()}, {"sound", "available"}, {"soundReason", "x"}});
    // Qt compares a null and an empty QString as equal, so this holds for either.
    EXPECT_EQ(available->soundReason, QString());
    // An empty text means that nothing blocks the request.
    EXPECT_EQ(soundBlockedReason(*available), QString());
    EXPECT_EQ(soundBlockedReason(PeerFeatures{{}, QStringLiteral("unavailable"), {}}),
              QStringLiteral("This computer cannot share its sound."));
}

TEST(MediaFeatures, AnnouncedReasonsAreOneTrimmedLine)
{
    // Cleaning turns the start into "Line two three", which is 14 characters. With the 300 letters
    // that makes 314, so the cut to 200 is exercised too.
    const OJson message = featuresMessage(
        false, QStringLiteral("\u0001Line\u2029two \u00a0\u00a0 three") + QString(300, u'x'));
    // The order of the names is part of the check, as JSON arrays compare element by element. The
    // parentheses around the expected value keep the macro from splitting it at the commas inside
    // the braces.
    EXPECT_EQ(message["features"], (OJson{"sound.request", "media.renegotiate", "quality"}));
    EXPECT_EQ(message["sound"], "unavailable");
    const QString reason = QString::fromStdString(message["soundReason"].get<std::string>());
    EXPECT_EQ(reason.size(), 200);
    EXPECT_TRUE(reason.startsWith(QStringLiteral("Line two three")));
    // A reason of nothing but invisible and control characters cleans to an empty text, and the
    // key is then left out instead of being sent empty.
    EXPECT_FALSE(featuresMessage(false, QStringLiteral("\u200b \u0007")).contains("soundReason"));
    EXPECT_FALSE(featuresMessage(true, QStringLiteral("why")).contains("soundReason"));
    // Called without arguments, the message makes no statement about sound, which differs from
    // saying that it is unavailable.
    EXPECT_FALSE(featuresMessage().contains("sound"));
    // A surrogate pair at the limit is dropped whole.
    const QString pair = QString(199, u'a') + QString::fromUtf8("\xF0\x9F\x98\x80");
    // The input is 201 UTF-16 units: 199 letters and a pair of two. A plain cut at 200 would keep
    // half of the pair, which is not valid text, so the result is 199 units long.
    EXPECT_EQ(cleanSoundText(pair), QString(199, u'a'));
}

TEST(MediaFeatures, HostDecidesARequestForSound)
{
    const QString linuxReason = QStringLiteral(
        "Sharing this computer's sound is not available on Linux yet: the host sends its screen without sound");
    // The facts under which the host would ask its user. Each case changes a copy of them, so the
    // expected result follows from the change alone.
    SoundRequestFacts base;
    base.audio = true;
    base.requested = true;
    base.sharing = true;
    // The decline times in the table are measured against this moment: 71000 is 29 seconds earlier
    // and 70000 is exactly 30.
    base.nowMs = 100000;
    struct Case {
        const char* name;
        std::function<void(SoundRequestFacts&)> change;
        // True when the decision is left to the host's user; result and reason are then both
        // empty.
        bool ask;
        const char* result;
        std::string reason;
    };
    // The last two cases fix the edge of the waiting time after a decline. At 100000 - 71000 =
    // 29000 ms the answer is still "denied", and at 30000 ms the user is asked again. "busy" and
    // "allowed" come without a reason, and the refusals carry one.
    const Case cases[] = {
        {"unattended", [](auto& f) { f.unattended = true; }, false, "unavailable",
         "Sound is not shared in unattended sessions."},
        {"this computer cannot share",
         [&](auto& f) {
             // With a guard reason set, that text reaches the peer word for word; the next case
             // leaves it unset and gets the general sentence.
             f.audio = false;
             f.guardReason = linuxReason;
         },
         false, "unavailable", linuxReason.toStdString()},
        {"guard without reason", [](auto& f) { f.audio = false; }, false, "unavailable",
         "This computer cannot share its sound."},
        {"not requested", [](auto& f) { f.requested = false; }, false, "unavailable",
         "This session did not ask for sound."},
        {"shared and granted", [](auto& f) { f.granted = true; }, false, "allowed", ""},
        {"not sharing, no later start", [](auto& f) { f.sharing = false; }, false, "unavailable",
         "This computer can share its sound only when it accepts a session."},
        {"held", [](auto& f) { f.held = true; }, false, "unavailable",
         "Reconnecting to the service. Ask again in a moment."},
        {"busy", [](auto& f) { f.busy = true; }, false, "busy", ""},
        {"asks the user", [](auto&) {}, true, "", ""},
        {"declined 29 s ago", [](auto& f) { f.lastDeclineMs = 71000; }, false, "denied",
         "The host declined sound a moment ago."},
        {"declined 30 s ago", [](auto& f) { f.lastDeclineMs = 70000; }, true, "", ""},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, so that changes do not add up from one case to the next.
        SoundRequestFacts facts = base;
        c.change(facts);
        const SoundRequestDecision d = soundRequestDecision(facts);
        EXPECT_EQ(d.ask, c.ask) << c.name;
        EXPECT_EQ(d.result, QString::fromLatin1(c.result)) << c.name;
        EXPECT_EQ(d.reason, QString::fromStdString(c.reason)) << c.name;
    }
    // A null reason falls back to a sentence chosen by the result, while the next check shows a
    // given reason passed through unchanged.
    EXPECT_EQ(soundReplyText(QStringLiteral("denied"), OJson()), QStringLiteral("The host declined to share sound."));
    EXPECT_EQ(soundReplyText(QStringLiteral("unavailable"), OJson(linuxReason.toStdString())), linuxReason);
    // The one accepted reply, without a reason, shows that "reason" is optional. The refusals
    // after it each spoil one thing: an unknown result, an empty inReplyTo, a reason that is not a
    // string.
    EXPECT_TRUE(validSoundReply(OJson{{"type", "sound.reply"}, {"inReplyTo", "snd-1"}, {"result", "busy"}}));
    EXPECT_FALSE(validSoundReply(OJson{{"type", "sound.reply"}, {"inReplyTo", "snd-1"}, {"result", "maybe"}}));
    EXPECT_FALSE(validSoundReply(OJson{{"type", "sound.reply"}, {"inReplyTo", ""}, {"result", "busy"}}));
    EXPECT_FALSE(
        validSoundReply(OJson{{"type", "sound.reply"}, {"inReplyTo", "a"}, {"result", "busy"}, {"reason", 4}}));
    EXPECT_FALSE(validSoundRequest(OJson{{"type", "sound.request"}, {"id", std::string(65, 'a')}}));
}

namespace {

// Joins a whole SDP text. The session argument has to go before the sections, because in SDP every
// line after an "m=" line belongs to that media section. Each piece passed in must bring its own
// line ending.
QString description(const QString& session, const QStringList& sections)
{
    QString sdp = QStringLiteral("v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n") + session;
    for (const QString& section : sections)
        sdp += section;
    return sdp;
}

// The two identifiers match the a=mid lines of kVideo and kAudio, so the constants belong
// together.
const QString kBundle = QStringLiteral("a=group:BUNDLE 0 1\r\n");
// The credentials, fingerprint and options are the same as in kAudio. The directions differ,
// sendonly here and inactive there, and the cases below use that to reach one section and not the
// other.
const QString kVideo = QStringLiteral(
    "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:0\r\na=ice-ufrag:abcd\r\na=ice-pwd:secretsecret\r\n"
    "a=fingerprint:sha-256 AB:CD\r\na=ice-options:trickle ice2\r\na=sendonly\r\n");
// Inactive stands for an audio section that is already negotiated but carries nothing, the
// starting point for adding sound without a new section.
const QString kAudio = QStringLiteral(
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:1\r\na=ice-ufrag:abcd\r\na=ice-pwd:secretsecret\r\n"
    "a=fingerprint:sha-256 AB:CD\r\na=ice-options:trickle ice2\r\na=inactive\r\n");

} // namespace

TEST(TransportIdentity, OnlyTheSameCredentialsKeysAndSectionsAreTheSameTransport)
{
    const QString current = description(kBundle, {kVideo, kAudio});
    // Changes the first match only, and the text to replace must occur in the description. Since
    // both sections hold the same credential lines, a case that aims at the audio section uses a
    // longer piece that runs on to "a=inactive", which occurs there alone.
    auto replaced = [&](const QString& from, const QString& to) {
        QString s = current;
        s.replace(s.indexOf(from), from.size(), to);
        return s;
    };
    struct Case {
        const char* name;
        QString offer;
        bool same;
    };
    // Direction, letter case of the fingerprint, spacing in the BUNDLE line and a missing
    // "trickle" do not change the transport. A different ufrag, fingerprint, group or number of
    // sections does. The later cases are malformed in some way, and such an offer never counts as
    // the same, even where the values it repeats are equal.
    const Case cases[] = {
        {"itself", current, true},
        {"sound into the existing audio section", replaced(QStringLiteral("a=inactive"), QStringLiteral("a=sendonly")),
         true},
        {"fingerprint in other letter case",
         replaced(QStringLiteral("sha-256 AB:CD\r\na=ice-options:trickle ice2\r\na=inactive"),
                  QStringLiteral("SHA-256 ab:cd\r\na=ice-options:trickle ice2\r\na=inactive")),
         true},
        {"options ice2 alone",
         replaced(QStringLiteral("trickle ice2\r\na=inactive"), QStringLiteral("ice2\r\na=inactive")), true},
        {"new ufrag in one section",
         replaced(QStringLiteral("ice-ufrag:abcd\r\na=ice-pwd:secretsecret\r\na=fingerprint:sha-256 "
                                 "AB:CD\r\na=ice-options:trickle ice2\r\na=inactive"),
                  QStringLiteral("ice-ufrag:efgh\r\na=ice-pwd:secretsecret\r\na=fingerprint:sha-256 "
                                 "AB:CD\r\na=ice-options:trickle ice2\r\na=inactive")),
         false},
        {"other fingerprint",
         replaced(QStringLiteral("AB:CD\r\na=ice-options:trickle ice2\r\na=sendonly"),
                  QStringLiteral("AB:CE\r\na=ice-options:trickle ice2\r\na=sendonly")),
         false},
        {"other BUNDLE group", replaced(QStringLiteral("BUNDLE 0 1"), QStringLiteral("BUNDLE 0")), false},
        {"BUNDLE with extra spaces", replaced(QStringLiteral("BUNDLE 0 1"), QStringLiteral("BUNDLE  0 1 ")), true},
        {"a new section", description(kBundle, {kVideo, kAudio, kAudio}), false},
        {"upper-case attribute name",
         replaced(QStringLiteral("a=ice-ufrag:abcd\r\na=ice-pwd:secretsecret\r\na=fingerprint:sha-256 "
                                 "AB:CD\r\na=ice-options:trickle ice2\r\na=sendonly"),
                  QStringLiteral("a=ICE-UFRAG:abcd\r\na=ice-pwd:secretsecret\r\na=fingerprint:sha-256 "
                                 "AB:CD\r\na=ice-options:trickle ice2\r\na=sendonly")),
         false},
        {"two fingerprints in a section",
         replaced(QStringLiteral("a=sendonly"), QStringLiteral("a=fingerprint:sha-256 AB:CD\r\na=sendonly")), false},
        {"BUNDLE inside a section",
         replaced(QStringLiteral("a=sendonly"), QStringLiteral("a=group:BUNDLE 0 1\r\na=sendonly")), false},
        {"bare carriage return", replaced(QStringLiteral("a=mid:0\r\n"), QStringLiteral("a=mid:0\r")), false},
        {"NUL", replaced(QStringLiteral("a=mid:0"), QStringLiteral("a=mid:\u0000")), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sameTransport(current, c.offer), c.same) << c.name;

    // Session-level lines count for every section without its own.
    const QString shared = description(
        kBundle + QStringLiteral("a=ice-ufrag:abcd\r\na=ice-pwd:secretsecret\r\na=fingerprint:sha-256 AB:CD\r\n"),
        {QStringLiteral("m=video 9 X 96\r\n"), QStringLiteral("m=audio 9 X 111\r\n")});
    // Neither media section here has credentials of its own, so whatever the parsed sections hold
    // was taken from the session lines.
    const TransportIdentity identity = transportOf(shared);
    // Has to hold before the checks below may index the second section.
    ASSERT_EQ(identity.sections.size(), 2u);
    EXPECT_EQ(identity.sections[1].ufrag, QStringLiteral("abcd"));
    EXPECT_EQ(identity.sections[1].fingerprint, QStringLiteral("sha-256 AB:CD"));
    // There is no ice-options line at either level, and the field then holds a lone slash instead
    // of an empty text.
    EXPECT_EQ(identity.sections[1].options, QStringLiteral("/"));
    // Without any ufrag a description is never the same transport, not even as itself.
    const QString bare = description(kBundle, {QStringLiteral("m=video 9 X 96\r\n")});
    EXPECT_FALSE(sameTransport(bare, bare));
    // A missing description is an error of its own ("empty" in the next test), so there is nothing
    // an offer could match.
    EXPECT_FALSE(sameTransport(std::nullopt, current));
}

TEST(TransportIdentity, ErrorsAndSizes)
{
    struct Case {
        const char* name;
        // Optional, so that a missing description and an empty one can both be passed; they give
        // the same error.
        std::optional<QString> sdp;
        QString error;
    };
    // The size limit counts UTF-8 bytes: 65535 letters and one é are 65536 units but 65537 bytes,
    // hence too large. Of two bad characters the earlier one names the error, as the two cases
    // with CR and NUL in swapped order show. The later inputs end their lines with a bare LF,
    // which is accepted, so their errors come from the attributes themselves.
    const Case cases[] = {
        {"none", std::nullopt, QStringLiteral("empty")},
        {"empty", QString(), QStringLiteral("empty")},
        {"65537 units", QString(65537, u'a'), QStringLiteral("too large")},
        {"65536 units but more bytes", QString(65535, u'a') + QChar(0x00e9), QStringLiteral("too large")},
        {"line separator", QStringLiteral("v=0\u2028"), QStringLiteral("bad character")},
        {"NEL", QStringLiteral("v=0\u0085"), QStringLiteral("bad character")},
        {"bare CR before a NUL", QStringLiteral("v=0\r\u0000"), QStringLiteral("bare CR")},
        {"NUL before a bare CR", QStringLiteral("v=0\u0000\r"), QStringLiteral("bad character")},
        {"duplicate session ufrag", QStringLiteral("a=ice-ufrag:a\na=ice-ufrag:b\n"),
         QStringLiteral("duplicate ice-ufrag")},
        {"two session BUNDLE groups", QStringLiteral("a=group:BUNDLE 0\na=group:BUNDLE 1\n"),
         QStringLiteral("duplicate BUNDLE")},
        {"non-canonical options", QStringLiteral("a=ice-options trickle\n"),
         QStringLiteral("non-canonical ice-options")},
        {"capital A line", QStringLiteral("A=fingerprint:sha-1 00\n"), QStringLiteral("non-canonical fingerprint")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(transportOf(c.sdp).error.value_or(QString()), c.error) << c.name;
    // Exactly at the limit there is no error, although the text holds no SDP line at all: the
    // parser reports what it finds wrong, not what is absent.
    EXPECT_FALSE(transportOf(QString(65536, u'a')).error);
    // The letters take one, two and three bytes in UTF-8. The last character is two UTF-16 units
    // but a single four-byte sequence, so the sum is 10 and not 3 + 3 for each half.
    EXPECT_EQ(sdpUtf8Length(QStringLiteral("a\u00e9\u20ac") + QString::fromUtf8("\xF0\x9F\x98\x80")), 1 + 2 + 3 + 4);
    // The video section states its own direction, while the audio section has none and takes
    // recvonly from the session lines. The result follows the order of the sections.
    EXPECT_EQ(
        mediaLinesOf(description(QStringLiteral("a=recvonly\r\n"), {kVideo, QStringLiteral("m=audio 9 X 111\r\n")})),
        (QStringList{QStringLiteral("video sendonly"), QStringLiteral("audio recvonly")}));
}

namespace {

// One video stream as the sender's statistics show it. Bytes and packets are running totals, so a
// test states the total at each reading, not the growth.
StatsJson outbound(double bytes, double packets, const char* limitation = "none")
{
    return StatsJson{{"id", "out"},           {"type", "outbound-rtp"}, {"kind", "video"},
                {"bytesSent", bytes},    {"packetsSent", packets}, {"qualityLimitationReason", limitation},
                {"framesPerSecond", 30}, {"frameWidth", 1920},     {"frameHeight", 1080}};
}

// The receiver's report on that stream, tied to it by localId, which must equal the id "out"
// above. The loss is a running total, and the round trip is in seconds.
StatsJson remoteInbound(double lost)
{
    return StatsJson{{"id", "rin"},      {"type", "remote-inbound-rtp"}, {"kind", "video"},
                {"localId", "out"}, {"packetsLost", lost},          {"roundTripTime", 0.0124}};
}

} // namespace

TEST(QualityReadings, SenderSampleFromCountersOfTwoReadings)
{
    // The audio entry has a huge byte count that would show at once if it were mixed into the
    // picture's figures. The available bitrate is found in two steps: the transport entry names
    // the selected pair, and the pair holds the number.
    const std::vector<StatsJson> first{
        outbound(1000, 100), remoteInbound(0),
        StatsJson{{"id", "audio"}, {"type", "outbound-rtp"}, {"kind", "audio"}, {"bytesSent", 1e9}},
        StatsJson{{"id", "t"}, {"type", "transport"}, {"selectedCandidatePairId", "p"}},
        StatsJson{{"id", "p"}, {"type", "candidate-pair"}, {"availableOutgoingBitrate", 2499600}}};
    const SenderReading a = senderQualitySample(first, std::nullopt, 10000);
    // Loss and sent bitrate are differences between two readings, so the first reading leaves both
    // empty instead of reporting zero.
    EXPECT_FALSE(a.sample.loss);
    EXPECT_FALSE(a.sample.sentKbps);
    // 0.0124 s is 12.4 ms, rounded to 12.
    EXPECT_EQ(a.sample.rttMs, 12);
    // 2499600 bit/s is 2499.6 kbit/s, which rounds up to 2500; cutting off the fraction would give
    // 2499.
    EXPECT_EQ(a.sample.availableKbps, 2500);
    EXPECT_EQ(a.sample.limitation, QStringLiteral("none"));
    EXPECT_EQ(a.sample.fps, 30);

    // Two seconds after the first reading, 200 more packets were sent and 40 more lost, a loss of
    // 0.2. The 250000 new bytes are 2000000 bits over 2000 ms, so 1000 kbit/s.
    const SenderReading b = senderQualitySample({outbound(251000, 300, "cpu"), remoteInbound(40)}, a.counters, 12000);
    EXPECT_DOUBLE_EQ(*b.sample.loss, 0.2);
    EXPECT_EQ(b.sample.sentKbps, 1000);
    EXPECT_EQ(b.sample.limitation, QStringLiteral("cpu"));
    // This reading has no transport or candidate pair entry, and the earlier figure is not carried
    // over.
    EXPECT_FALSE(b.sample.availableKbps);
    // Fewer packets lost than before (a counter reset) gives no loss figure.
    const SenderReading c = senderQualitySample({outbound(252000, 400), remoteInbound(10)}, b.counters, 14000);
    EXPECT_FALSE(c.sample.loss);
    // A reported fraction wins and is clamped.
    StatsJson fraction = remoteInbound(10);
    fraction["fractionLost"] = 1.5;
    // The sent totals here are lower than those in b.counters, and the reported fraction still
    // gives a loss, as it needs no earlier reading.
    EXPECT_EQ(senderQualitySample({outbound(1, 1), fraction}, b.counters, 14000).sample.loss, 1.0);

    // The receiver's report only for the retransmission stream on the picture's route: its
    // fraction counts, its counters do not; a report on another route counts for nothing.
    StatsJson picture = outbound(260000, 500);
    picture["transportId"] = "t1";
    StatsJson retransmissions{{"id", "rtx"},       {"type", "outbound-rtp"}, {"kind", "video"},
                         {"bytesSent", 9000}, {"packetsSent", 20},      {"transportId", "t1"}};
    // The fraction is 42/256, which a double holds exactly. The lost total of 400 belongs to the
    // other stream; set against the picture's packets it would give a false loss.
    StatsJson rtxReport{{"id", "rin-rtx"},     {"type", "remote-inbound-rtp"}, {"kind", "video"},   {"localId", "rtx"},
                   {"transportId", "t1"}, {"fractionLost", 0.1640625},    {"packetsLost", 400}};
    const SenderReading d = senderQualitySample({picture, retransmissions, rtxReport}, b.counters, 14000);
    // The fallback of -1 turns a missing loss into a failed comparison instead of a read from an
    // empty optional.
    EXPECT_DOUBLE_EQ(d.sample.loss.value_or(-1), 0.1640625);
    // The key is present but without a value, so the 400 cannot become the base for the next
    // reading's difference.
    EXPECT_FALSE(d.counters.values.at("packetsLost"));
    // With the route changed and all else equal, the same report no longer supplies a loss.
    rtxReport["transportId"] = "t2";
    EXPECT_FALSE(senderQualitySample({picture, retransmissions, rtxReport}, b.counters, 14000).sample.loss);
}

TEST(QualityReadings, ReceiverCountsOnlyWhatIsNewSinceTheLastReading)
{
    // Both arguments are running totals since the stream began, as the receiver's statistics give
    // them.
    auto inbound = [](double freezes, double dropped) {
        return std::vector<StatsJson>{StatsJson{{"id", "in"},
                                      {"type", "inbound-rtp"},
                                      {"kind", "video"},
                                      {"bytesReceived", 5},
                                      {"freezeCount", freezes},
                                      {"framesDropped", dropped},
                                      {"frameWidth", 1536},
                                      {"frameHeight", 864},
                                      {"framesPerSecond", 14.6}}};
    };
    // The 7 freezes and 9 dropped frames happened before anyone was reading, so they are not
    // reported as new.
    const ReceiverReading first = receiverQualitySample(inbound(7, 9), std::nullopt, 0);
    EXPECT_EQ(first.video.freezes, 0);
    EXPECT_EQ(first.video.dropped, 0);
    // Against the first counters this gives 25007 - 7 = 25000 freezes and 20 - 9 = 11 dropped
    // frames.
    const ReceiverReading second = receiverQualitySample(inbound(25007, 20), first.counters, 2000);
    EXPECT_EQ(second.video.freezes, 25000);
    EXPECT_EQ(second.video.dropped, 11);
    // The sample keeps the full 25000, and the limit applies when the message is built. 10000 is
    // also the highest value that validQualityReport accepts, so the report stays valid.
    EXPECT_EQ(qualityReportMessage(second.video)["freezes"], 10000);
    EXPECT_EQ(qualityReportMessage(second.video)["fps"], 14.6);
    // Totals below the previous ones mean that the counting began anew; the result is zero, not a
    // negative number.
    const ReceiverReading restarted = receiverQualitySample(inbound(1, 0), second.counters, 4000);
    EXPECT_EQ(restarted.video.freezes, 0);
    EXPECT_EQ(restarted.video.dropped, 0);
    // An unknown frame rate must not go out as 0, which would read as a picture standing still.
    EXPECT_FALSE(qualityReportMessage(ReceivedVideo{})["fps"].is_number());
}

TEST(QualityReadings, MessagesAndThePictureText)
{
    GovernorState state = GovernorState::initial(0);
    state.level = 2;
    state.cause = QStringLiteral("bandwidth");
    const OJson message = qualityStateMessage(state, qualitySettings(QStringLiteral("auto"), 2));
    // The comparison is of the exact text. An ordered JSON object writes its keys in the order
    // they were added, so moving a field in the message breaks this check.
    EXPECT_EQ(
        message.dump(),
        R"({"v":1,"type":"quality.state","mode":"auto","level":2,"cause":"bandwidth","scale":1.25,"fps":15,"maxKbps":1500})");
    // The message must pass the check used on a received one. It is also the valid base for the
    // bad cases below, whose refusals would prove nothing if it were not accepted.
    EXPECT_TRUE(validQualityState(message));
    ReceivedVideo video{1280, 720, 15, 0, 0};
    // The mode and the reason for lowering come from the settings and the state message, but the
    // size and rate shown are those of the received video.
    EXPECT_EQ(qualityLabel(QStringLiteral("auto"), message, video),
              QStringLiteral("Auto (lowered: low bandwidth) · 1280×720 · 15 fps"));
    // With the width unknown the size is left out whole, even though the height is there, and 29.6
    // is rounded to 30. Without a state message no lowering is mentioned.
    EXPECT_EQ(qualityLabel(QStringLiteral("speed"), std::nullopt, ReceivedVideo{std::nullopt, 720, 29.6, 0, 0}),
              QStringLiteral("Best speed · 30 fps"));
    // An unknown mode is shown as Auto, and without video nothing follows it.
    EXPECT_EQ(qualityLabel(QStringLiteral("odd"), std::nullopt, std::nullopt), QStringLiteral("Auto"));

    struct Case {
        const char* name;
        const char* key;
        OJson value;
    };
    // Each entry spoils one field of a valid message. Level 1.5 lies within the range and is
    // refused for not being a whole number.
    const Case bad[] = {{"fps 0", "fps", 0},
                        {"scale 0.5", "scale", 0.5},
                        {"level 7", "level", 7},
                        {"level 1.5", "level", 1.5},
                        {"unknown cause", "cause", "heat"},
                        {"mode", "mode", "best"},
                        {"maxKbps", "maxKbps", 1000001}};
    for (const auto& c : bad) {
        OJson m = message;
        // The key already exists in the copy, so this replaces its value and leaves the other
        // fields valid.
        m[c.key] = c.value;
        EXPECT_FALSE(validQualityState(m)) << c.name;
    }
    // The upper bound is inclusive, and a report without fps is accepted.
    EXPECT_TRUE(validQualityReport(OJson{{"freezes", 10000}, {"dropped", 0}}));
    EXPECT_FALSE(validQualityReport(OJson{{"freezes", 10001}, {"dropped", 0}}));
    EXPECT_FALSE(validQualityReport(OJson{{"freezes", 1}, {"dropped", 0}, {"fps", 1001}}));
    // Mode names are matched with their letter case: "speed" is a mode, "Speed" is not.
    EXPECT_FALSE(validQualityMode(OJson{{"mode", "Speed"}}));
}

TEST(MediaFeatures, SoundFromAnotherSourceThanTheLocalTracks)
{
    // Builds a sent stream, hiding the file's helper of the same name inside this test. A kind
    // wrapped in an array is a signal to write it under "mediaType" instead of "kind"; a null
    // argument leaves its key out.
    auto outbound = [](const char* id, StatsJson kind, StatsJson source) {
        StatsJson entry{{"id", id}, {"type", "outbound-rtp"}};
        if (!kind.is_null())
            entry[kind.is_array() ? "mediaType" : "kind"] = kind.is_array() ? kind[0] : kind;
        if (!source.is_null())
            entry["mediaSourceId"] = source;
        return entry;
    };
    // The identifier is JSON and not a string, so that a case can use a number or null.
    auto source = [](StatsJson id, StatsJson track) {
        return StatsJson{{"id", id}, {"type", "media-source"}, {"trackIdentifier", track}};
    };
    const QStringList local{QStringLiteral("mic-1"), QStringLiteral("sound-2")};
    struct Case {
        const char* name;
        std::vector<StatsJson> stats;
        // The track identifier of the foreign sound, or nothing when all sound sent comes from the
        // local tracks or cannot be traced.
        std::optional<QString> foreign;
    };
    // The path followed is from a sent audio stream, through mediaSourceId, to the source entry
    // and its track identifier. In the second case s1 leads to the local "mic-1" and is passed
    // over, and s2 leads to "other", which is returned. A stream whose source is absent or unnamed
    // is not reported as foreign.
    const Case cases[] = {
        {"own track", {outbound("a", "audio", "s1"), source("s1", "sound-2")}, std::nullopt},
        {"another track",
         {outbound("a", "audio", "s1"), source("s1", "mic-1"), outbound("b", "audio", "s2"), source("s2", "other")},
         QStringLiteral("other")},
        {"kind from the media type",
         {outbound("a", StatsJson::array({"audio"}), "s1"), source("s1", "other")},
         QStringLiteral("other")},
        {"a numeric source id", {outbound("a", "audio", 7), source(7, "other")}, QStringLiteral("other")},
        {"video is not sound", {outbound("v", "video", "s1"), source("s1", "screen")}, std::nullopt},
        {"no source entry", {outbound("a", "audio", "s9"), source("s1", "other")}, std::nullopt},
        {"an empty or missing identifier",
         {outbound("a", "audio", "s1"), source("s1", ""), outbound("b", "audio", "s2"), source("s2", StatsJson())},
         std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(foreignAudioSource(c.stats, local), c.foreign) << c.name;
}

TEST(TransportIdentity, ValidOffersAndAnswers)
{
    // Plain ASCII, so the length is the same in bytes and in UTF-16 units.
    const std::string longest(65536, 'x');
    struct Case {
        const char* name;
        OJson message;
        bool valid;
    };
    // The checks look at the shape of the message, not at the SDP, so "v=0" is enough. An answer
    // carries either an sdp or an error: an empty error text is still an answer, an empty sdp is
    // not. The id limit is the one for sound requests, with 65 characters refused.
    const Case cases[] = {
        {"offer", {{"type", "media.offer"}, {"id", "o1"}, {"sdp", "v=0"}}, true},
        {"offer of 65536 units", {{"type", "media.offer"}, {"id", "o1"}, {"sdp", longest}}, true},
        {"offer of 65537 units", {{"type", "media.offer"}, {"id", "o1"}, {"sdp", longest + "x"}}, false},
        {"offer without id", {{"type", "media.offer"}, {"sdp", "v=0"}}, false},
        {"offer with an id of 65", {{"type", "media.offer"}, {"id", std::string(65, 'o')}, {"sdp", "v=0"}}, false},
        {"answer", {{"type", "media.answer"}, {"inReplyTo", "o1"}, {"sdp", "v=0"}}, true},
        {"error answer", {{"type", "media.answer"}, {"inReplyTo", "o1"}, {"error", ""}}, true},
        {"answer of nothing", {{"type", "media.answer"}, {"inReplyTo", "o1"}, {"sdp", ""}}, false},
        {"answer to nothing", {{"type", "media.answer"}, {"sdp", "v=0"}}, false},
        {"numeric error", {{"type", "media.answer"}, {"inReplyTo", "o1"}, {"error", 3}}, false},
    };
    // The message's own type picks the validator, so offers and answers can share one table.
    for (const auto& c : cases)
        EXPECT_EQ(c.message["type"] == "media.offer" ? validMediaOffer(c.message) : validMediaAnswer(c.message),
                  c.valid)
            << c.name;
}
