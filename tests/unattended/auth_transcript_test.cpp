// The sign-in transcript's lines, the fingerprint of an SDP, the certificate pair of the
// statistics, and their confirmation by both descriptions.
#include "session/auth_transcript.h"
#include "platform/errors.h"

#include <gtest/gtest.h>

using namespace fv;
using nlohmann::json;

namespace {

// Checks how certificate fingerprints are read and bound into the sign-in transcript, on texts and
// statistics built by hand, without any connection. The helpers make an SDP, certificate reports
// and transport reports around three recognisable fingerprints. The tests take the steps in turn:
// joining the transcript, reading the fingerprint of one SDP, reading a pair from the statistics,
// and accepting that pair only if both descriptions agree. Whatever is missing, malformed or
// contradictory must give no value rather than a best guess.
QString fingerprintOf(char hexDigit)
{
    QStringList pairs;
    for (int i = 0; i < 32; ++i)
        pairs << QString(2, QLatin1Char(hexDigit));
    return pairs.join(QLatin1Char(':'));
}

// Each has 32 pairs and 31 colons, 95 characters in all. The cases below cut them by length:
// left(92) keeps 31 pairs, left(59) the 20 pairs of a SHA-1 fingerprint, left(50) 17 pairs.
const QString fpA = fingerprintOf('A');
const QString fpB = fingerprintOf('B');
const QString fpC = fingerprintOf('C');

// Gives each line a media section of its own, so several lines stand for several sections. An
// empty list leaves just the session header.
QString sdpWith(const QStringList& fingerprintLines)
{
    QString sdp = QStringLiteral("v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n");
    for (const QString& line : fingerprintLines)
        sdp += QStringLiteral("m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n") + line + QStringLiteral("\r\n");
    return sdp;
}

QString line(const QString& fingerprint)
{
    return QStringLiteral("a=fingerprint:sha-256 ") + fingerprint;
}

// The id is what a transport refers to. The algorithm can be set apart from the fingerprint, so a
// case may pair a well-formed value with the wrong name.
json certificate(const char* id, const QString& fingerprint, const char* algorithm = "sha-256")
{
    return json{{"id", id},
                {"type", "certificate"},
                {"fingerprint", fingerprint.toStdString()},
                {"fingerprintAlgorithm", algorithm}};
}

// A null id leaves its key out altogether. The ids are taken as JSON and not as text, so that a
// case can pass a number where a string belongs.
json transport(const char* id, json local, json remote)
{
    json t{{"id", id}, {"type", "transport"}, {"dtlsState", "connected"}};
    if (!local.is_null())
        t["localCertificateId"] = local;
    if (!remote.is_null())
        t["remoteCertificateId"] = remote;
    return t;
}

RtcStatsReport report(std::vector<json> stats)
{
    return RtcStatsReport{std::move(stats)};
}

} // namespace

TEST(AuthTranscript, JoinsTheEightLinesAndRefusesAnUnknownPurpose)
{
    EXPECT_EQ(authTranscriptTag.size(), 18);
    TranscriptFields fields{QStringLiteral("unattended"),
                            QStringLiteral("s1"),
                            QStringLiteral("host-dev"),
                            QStringLiteral("ctl-dev"),
                            QStringLiteral("bm9uY2U"),
                            fpA,
                            fpB};
    const QString text = authTranscript(fields);
    // Splitting checks the order as well as the contents: the tag, the seven fields with the host
    // before the controller, then the two fingerprints. A line break at the end would add a ninth,
    // empty entry.
    EXPECT_EQ(
        text.split(QLatin1Char('\n')),
        (QStringList{authTranscriptTag, QStringLiteral("unattended"), QStringLiteral("s1"), QStringLiteral("host-dev"),
                     QStringLiteral("ctl-dev"), QStringLiteral("bm9uY2U"), fpA, fpB}));
    EXPECT_FALSE(text.endsWith(QLatin1Char('\n')));
    // Two purposes are accepted, unattended and enroll. Any other text, such as login, throws
    // instead of yielding a transcript.
    fields.purpose = QStringLiteral("enroll");
    EXPECT_NO_THROW(authTranscript(fields));
    fields.purpose = QStringLiteral("login");
    EXPECT_THROW(authTranscript(fields), ArgumentError);
}

TEST(AuthTranscript, SdpFingerprint)
{
    struct Case {
        const char* what;
        std::optional<QString> sdp;
        std::optional<QString> expected;
    };
    // A description counts only if all its fingerprint lines agree. Repeating fpA in three
    // sections is fine, but fpA beside fpB gives nothing, and so does a SHA-1 line even next to a
    // good SHA-256 one. Letter case does not matter and the result is in upper case; line ends may
    // be CR, LF or both, and white space or a byte order mark around a line is dropped.
    const Case cases[] = {
        {"no SDP", std::nullopt, std::nullopt},
        {"no fingerprint line", sdpWith({}), std::nullopt},
        {"one line", sdpWith({line(fpA)}), fpA},
        {"the same line in every section", sdpWith({line(fpA), line(fpA), line(fpA)}), fpA},
        {"two different lines", sdpWith({line(fpA), line(fpB)}), std::nullopt},
        {"SHA-1", sdpWith({QStringLiteral("a=fingerprint:sha-1 ") + fpA.left(59)}), std::nullopt},
        {"SHA-1 beside SHA-256", sdpWith({line(fpA), QStringLiteral("a=fingerprint:sha-1 ") + fpA.left(59)}),
         std::nullopt},
        {"lower-case hex", sdpWith({line(fpA.toLower())}), fpA},
        {"upper-case names and two spaces", sdpWith({QStringLiteral("A=FINGERPRINT:SHA-256  ") + fpB}), fpB},
        {"no space", sdpWith({QStringLiteral("a=fingerprint:sha-256") + fpA}), std::nullopt},
        {"31 pairs", sdpWith({line(fpA.left(92))}), std::nullopt},
        {"33 pairs", sdpWith({line(fpA + QStringLiteral(":AA"))}), std::nullopt},
        {"bare line feeds and white space around",
         QStringLiteral("v=0\n  ") + line(fpC) + QStringLiteral(" \t\nm=video 9\n") + line(fpC), fpC},
        {"carriage returns only", QStringLiteral("v=0\r") + line(fpC) + QStringLiteral("\rs=-"), fpC},
        {"byte order mark around", QStringLiteral("v=0\r\n\uFEFF") + line(fpA) + QStringLiteral("\u00A0\r\n"), fpA},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sdpFingerprint(c.sdp), c.expected) << c.what;
}

TEST(AuthTranscript, FingerprintsFromStatistics)
{
    const json certLocal = certificate("CL", fpA);
    const json certRemote = certificate("CR", fpB);
    // The order is local, then remote, as the transport names them: CL leads to fpA and CR to fpB.
    const std::optional<FingerprintPair> pairAB = FingerprintPair{fpA, fpB};
    struct Case {
        const char* what;
        std::vector<json> stats;
        std::optional<FingerprintPair> expected;
    };
    // Certificates are looked up by id, so their place in the report does not matter. A transport
    // with neither id is passed over, but one with a single id, or an id that names nothing,
    // spoils the result. Several transports must lead to the same pair: T1 with CL and CR against
    // T2 with CL and CX gives nothing. Entries of other kinds, even a bare number, are ignored.
    const Case cases[] = {
        {"nothing", {}, std::nullopt},
        {"one transport", {certLocal, certRemote, transport("T", "CL", "CR")}, pairAB},
        {"certificates after the transport", {transport("T", "CL", "CR"), certRemote, certLocal}, pairAB},
        {"transport without certificates is skipped",
         {transport("T0", nullptr, nullptr), certLocal, certRemote, transport("T", "CL", "CR")},
         pairAB},
        {"only transports without certificates", {transport("T0", nullptr, nullptr)}, std::nullopt},
        {"two transports naming the same pair",
         {certLocal, certRemote, transport("T1", "CL", "CR"), transport("T2", "CL", "CR")},
         pairAB},
        {"two transports naming different certificates",
         {certLocal, certRemote, certificate("CX", fpC), transport("T1", "CL", "CR"), transport("T2", "CL", "CX")},
         std::nullopt},
        {"a remote id that names nothing", {certLocal, transport("T", "CL", "CR")}, std::nullopt},
        {"only the local id", {certLocal, certRemote, transport("T", "CL", nullptr)}, std::nullopt},
        {"an id that is not text", {certLocal, certRemote, transport("T", "CL", 7)}, std::nullopt},
        {"a certificate id that is not text",
         {json{{"id", 5},
               {"type", "certificate"},
               {"fingerprint", fpA.toStdString()},
               {"fingerprintAlgorithm", "sha-256"}},
          certRemote, transport("T", 5, "CR")},
         std::nullopt},
        {"algorithm in upper case",
         {certificate("CL", fpA, "SHA-256"), certRemote, transport("T", "CL", "CR")},
         pairAB},
        {"SHA-1 certificate", {certificate("CL", fpA, "sha-1"), certRemote, transport("T", "CL", "CR")}, std::nullopt},
        {"lower-case fingerprint", {certificate("CL", fpA.toLower()), certRemote, transport("T", "CL", "CR")}, pairAB},
        {"fingerprint of another shape",
         {certificate("CL", fpA.left(50)), certRemote, transport("T", "CL", "CR")},
         std::nullopt},
        {"fingerprint not text",
         {json{{"id", "CL"}, {"type", "certificate"}, {"fingerprint", 12}, {"fingerprintAlgorithm", "sha-256"}},
          certRemote, transport("T", "CL", "CR")},
         std::nullopt},
        {"other reports between",
         {json{{"id", "x"}, {"type", "codec"}}, json(7), certLocal, certRemote, transport("T", "CL", "CR")},
         pairAB},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dtlsFingerprintsFromStats(report(c.stats)), c.expected) << c.what;
}

TEST(AuthTranscript, BothDescriptionsMustConfirmTheStatistics)
{
    // The statistics stay the same in all cases but the last, so the outcome there depends on the
    // two descriptions alone.
    const RtcStatsReport stats = report({certificate("CL", fpA), certificate("CR", fpB), transport("T", "CL", "CR")});
    const std::optional<FingerprintPair> pairAB = FingerprintPair{fpA, fpB};
    struct Case {
        const char* what;
        std::optional<QString> local;
        std::optional<QString> remote;
        RtcStatsReport stats;
        std::optional<FingerprintPair> expected;
    };
    // Each side is compared with its own description. In the swapped case both fingerprints are
    // known, yet the pair is refused because they stand on the wrong ends. A missing description
    // is a refusal too: the statistics are never taken on their own.
    const Case cases[] = {
        {"all agree", sdpWith({line(fpA)}), sdpWith({line(fpB)}), stats, pairAB},
        {"the remote SDP names another certificate", sdpWith({line(fpA)}), sdpWith({line(fpC)}), stats, std::nullopt},
        {"the local SDP names another certificate", sdpWith({line(fpC)}), sdpWith({line(fpB)}), stats, std::nullopt},
        {"swapped", sdpWith({line(fpB)}), sdpWith({line(fpA)}), stats, std::nullopt},
        {"no remote description", sdpWith({line(fpA)}), std::nullopt, stats, std::nullopt},
        {"no local description", std::nullopt, sdpWith({line(fpB)}), stats, std::nullopt},
        {"no certificates in the statistics", sdpWith({line(fpA)}), sdpWith({line(fpB)}), report({}), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(transcriptFingerprints(c.local, c.remote, c.stats), c.expected) << c.what;
}
