// Release manifests and versions: the order of versions, the verification of a signed
// manifest against this copy, and the update hint of the service.
#include "release_signing.h"

#include "updates/release_manifest.h"
#include "updates/update_hint.h"

#include <gtest/gtest.h>

namespace {

using fv::UpdateFailure;
using fvtest::Json;

// Decoding as UTF-8 keeps the middle dots of the versions line whole; as Latin-1 each would turn
// into two characters.
QString s(const char* text)
{
    return QString::fromUtf8(text);
}

TEST(CompareVersions, OrdersReleasesAndPreReleases)
{
    // Numbers compare by value, so 9 comes before 10 although the text "10" sorts first. A
    // pre-release comes before its release, a shorter list of identifiers before its extension,
    // and a number before a word. 18446744073709551615 is the largest unsigned 64-bit value, so
    // the next number would wrap to 0 in such a type. In "1.0.0004" the zeros drop out and 4 beats
    // 3.
    const struct {
        const char* older;
        const char* newer;
    } cases[] = {
        {"1.0.9", "1.0.10"},
        {"1.0.3-beta", "1.0.3"},
        {"1.0.0-alpha", "1.0.0-alpha.1"},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
        {"1.0.0-rc.2", "1.0.0-rc.10"},
        {"1.0.0-1", "1.0.0-a"},
        {"1.9.9", "2.0.0"},
        {"0.0.0", "0.0.1"},
        // Core numbers longer than 64 bits, and one with leading zeros.
        {"1.0.18446744073709551615", "1.0.18446744073709551616"},
        {"1.0.99999999999999999999", "1.0.100000000000000000000"},
        {"1.0.0-rc.18446744073709551616", "1.0.0-rc.18446744073709551617"},
        {"1.0.3", "1.0.0004"},
    };
    // Each pair is compared both ways, so a comparison that ignores the order of its arguments
    // fails. The results are checked as exactly -1 and 1, not just by sign.
    for (const auto& c : cases) {
        EXPECT_EQ(fv::compareVersions(s(c.older), s(c.newer)), -1) << c.older << " < " << c.newer;
        EXPECT_EQ(fv::compareVersions(s(c.newer), s(c.older)), 1) << c.newer << " > " << c.older;
    }
}

TEST(CompareVersions, EqualVersions)
{
    // Leading zeros do not count, neither in the core nor in a numeric pre-release part. The long
    // first number is still 1; judging by length before dropping the zeros would call it larger.
    const struct {
        const char* a;
        const char* b;
    } cases[] = {{"01.2.3", "1.2.3"},
                 {"1.0.0-rc.01", "1.0.0-rc.1"},
                 {"1.2.3-beta", "1.2.3-beta"},
                 {"000000000000000000000001.0.0", "1.0.0"}};
    for (const auto& c : cases)
        EXPECT_EQ(fv::compareVersions(s(c.a), s(c.b)), 0) << c.a << " = " << c.b;
}

TEST(CompareVersions, TextWithoutThreeCoreNumbersIsACallerError)
{
    // The missing third number is not filled in with 0; the call throws although the other version
    // is complete.
    EXPECT_THROW(fv::compareVersions(s("1.2"), s("1.2.3")), fv::ArgumentError);
}

class VerifyManifest : public ::testing::Test {
protected:
    fvtest::ReleaseKeys keys = fvtest::ReleaseKeys::make();
    // Taken from `keys`, which therefore has to be declared first. Tests replace it to verify with
    // no key, a short one or a foreign one.
    std::optional<QByteArray> key = keys.publicKey;

    // Turns the result into a value for comparing: std::nullopt means the manifest was accepted.
    // Only UpdateError is caught, so an exception of another type fails the test.
    std::optional<UpdateFailure> failureOf(const Json& json,
                                           fv::UpdatePackage package = fv::UpdatePackage::linuxTarball,
                                           const QString& running = s("1.0.3"))
    {
        try {
            fv::verifyManifest(json, package, key, running);
            return std::nullopt;
        } catch (const fv::UpdateError& error) {
            return error.failure;
        }
    }
};

TEST_F(VerifyManifest, AcceptsASignedNewerManifestForThisPackage)
{
    Json json = keys.signedManifest(fvtest::tarballManifest());
    // Added after signing. The signature still holds because it covers only the fields that go
    // into signedText().
    json["extra"] = "ignored";
    const fv::ReleaseManifest manifest = fv::verifyManifest(json, fv::UpdatePackage::linuxTarball, key, s("1.0.3"));
    EXPECT_EQ(manifest.version, s("1.0.4"));
    EXPECT_EQ(manifest.artifact, s("farolivent-1.0.4.tar.gz"));
    // The signed text is seven values joined by newlines, with none at the end: version, platform,
    // architecture, channel, link, hash and artifact. A change to the order or the separators
    // would break every signature made over the former text.
    EXPECT_EQ(manifest.signedText(),
              s("1.0.4\nlinux\nx64_targz\nstable\nhttps://downloads.farolivent.example/farolivent-1.0.4.tar.gz\n")
                  + QString(64, u'a') + s("\nfarolivent-1.0.4.tar.gz"));
}

TEST_F(VerifyManifest, EachCheckFailsWithItsKind)
{
    // Each change is made before signing unless `afterSigning` says otherwise, so only the
    // named fault is wrong.
    const struct {
        // The shape is judged before the signature: a missing signature field and a non-object are
        // malformed, although both changes come after signing. Once the shape is right, the
        // signature is judged before the content.
        const char* what;
        std::function<void(Json&)> change;
        bool afterSigning;
        UpdateFailure failure;
    } cases[] = {
        {"version is a number", [](Json& m) { m["version"] = 104; }, false, UpdateFailure::malformed},
        {"signature missing", [](Json& m) { m.erase("signature"); }, true, UpdateFailure::malformed},
        {"not an object", [](Json& m) { m = Json::array({m}); }, true, UpdateFailure::malformed},
        {"signed text altered", [](Json& m) { m["sha256"] = std::string(64, 'b'); }, true, UpdateFailure::signature},
        {"signature not Base64", [](Json& m) { m["signature"] = "%%%%"; }, true, UpdateFailure::signature},
        {"signature of 63 bytes", [](Json& m) { m["signature"] = QByteArray(63, 'x').toBase64().toStdString(); }, true,
         UpdateFailure::signature},
        {"empty signature", [](Json& m) { m["signature"] = ""; }, true, UpdateFailure::signature},
        // A bad signature wins over every other fault of the content.
        {"bad signature and wrong platform", [](Json& m) { m["platform"] = "windows"; }, true,
         UpdateFailure::signature},
        {"bad signature and malformed hash", [](Json& m) { m["sha256"] = "XYZ"; }, true, UpdateFailure::signature},
        {"channel beta", [](Json& m) { m["channel"] = "beta"; }, false, UpdateFailure::wrongPlatform},
        {"platform windows", [](Json& m) { m["platform"] = "windows"; }, false, UpdateFailure::wrongPlatform},
        {"arch of the .deb", [](Json& m) { m["arch"] = "x64"; }, false, UpdateFailure::wrongPlatform},
        {"artifact is a .deb", [](Json& m) { m["artifact"] = "farolivent-1.0.4.deb"; }, false,
         UpdateFailure::wrongPlatform},
        {"sha256 in upper case", [](Json& m) { m["sha256"] = std::string(64, 'A'); }, false, UpdateFailure::malformed},
        {"sha256 too short", [](Json& m) { m["sha256"] = std::string(63, 'a'); }, false, UpdateFailure::malformed},
        {"'..' in the artifact", [](Json& m) { m["artifact"] = "farolivent..1.0.4.tar.gz"; }, false,
         UpdateFailure::malformed},
        {"artifact with a slash", [](Json& m) { m["artifact"] = "x/farolivent.tar.gz"; }, false,
         UpdateFailure::malformed},
        {"artifact beginning with a dot", [](Json& m) { m["artifact"] = ".farolivent.tar.gz"; }, false,
         UpdateFailure::malformed},
        {"user info in the link",
         [](Json& m) { m["downloadUrl"] = "https://user@downloads.farolivent.example/f.tar.gz"; }, false,
         UpdateFailure::malformed},
        {"http to another computer", [](Json& m) { m["downloadUrl"] = "http://downloads.farolivent.example/f.tar.gz"; },
         false, UpdateFailure::malformed},
        {"version with a leading v", [](Json& m) { m["version"] = "v1.0.4"; }, false, UpdateFailure::malformed},
        {"the app's own version", [](Json& m) { m["version"] = "1.0.3"; }, false, UpdateFailure::notNewer},
        {"an older version", [](Json& m) { m["version"] = "1.0.2"; }, false, UpdateFailure::notNewer},
        {"a pre-release of the app's version", [](Json& m) { m["version"] = "1.0.3-rc.1"; }, false,
         UpdateFailure::notNewer},
    };
    for (const auto& c : cases) {
        // A new manifest for each case keeps one case's fault out of the next.
        Json json = fvtest::tarballManifest();
        if (!c.afterSigning)
            c.change(json);
        // Signing sits between the two places for a change. A fault put in before it carries a
        // valid signature, so only the check of the content can catch it; a change after it no
        // longer matches what was signed.
        json = keys.signedManifest(json);
        if (c.afterSigning)
            c.change(json);
        // The running version defaults to 1.0.3. So 1.0.3, 1.0.2 and 1.0.3-rc.1, which sorts
        // before 1.0.3, are not newer, while the unchanged 1.0.4 would pass.
        EXPECT_EQ(failureOf(json), c.failure) << c.what;
    }
}

TEST_F(VerifyManifest, HttpOnThisComputerIsAcceptedForTheDevelopmentService)
{
    Json json = fvtest::tarballManifest();
    // Plain http to another host is malformed in the table above; the loopback address is let
    // through. The link is changed before signing, so the signature covers it.
    json["downloadUrl"] = "http://127.0.0.1:8787/releases/farolivent-1.0.4.tar.gz";
    EXPECT_EQ(failureOf(keys.signedManifest(json)), std::nullopt);
}

TEST_F(VerifyManifest, UpperCaseExtensionPassesTheFileKindTest)
{
    Json json = fvtest::tarballManifest();
    // Only the artifact is changed. The link still ends in the lower-case name, so this also shows
    // that the two need not be spelled alike.
    json["artifact"] = "FAROLIVENT-1.0.4.TAR.GZ";
    EXPECT_EQ(failureOf(keys.signedManifest(json)), std::nullopt);
}

TEST_F(VerifyManifest, WithoutAKeyEveryManifestFailsAsSignature)
{
    const Json json = keys.signedManifest(fvtest::tarballManifest());
    // Having no key must not mean having no check: the same manifest that passes with its own key
    // is refused here.
    key.reset();
    EXPECT_EQ(failureOf(json), UpdateFailure::signature);
    // One byte short of a full key. This has to end as an ordinary signature failure, not as some
    // other exception.
    key = QByteArray(31, 'k');
    EXPECT_EQ(failureOf(json), UpdateFailure::signature);
    key = fvtest::ReleaseKeys::make().publicKey; // another key
    EXPECT_EQ(failureOf(json), UpdateFailure::signature);
}

TEST_F(VerifyManifest, TextsOfTheFailures)
{
    // Properly signed, so verification gets as far as comparing versions, and the message can name
    // both the offered and the running one.
    Json own = fvtest::tarballManifest("1.0.3");
    try {
        fv::verifyManifest(keys.signedManifest(own), fv::UpdatePackage::linuxTarball, key, s("1.0.3"));
        FAIL() << "the app's own version was accepted";
    } catch (const fv::UpdateError& error) {
        EXPECT_EQ(error.message,
                  s("The service offered Farolivent 1.0.3, which is not newer than this app (1.0.3). Nothing was "
                    "installed."));
    }
    // "dev" has no three core numbers to compare with. The failure is reported as unsupported,
    // since the trouble lies with this copy and not with the manifest.
    EXPECT_EQ(failureOf(keys.signedManifest(fvtest::tarballManifest()), fv::UpdatePackage::linuxTarball, s("dev")),
              UpdateFailure::unsupported);
}

TEST(ReleasePublicKey, DecodesOnly44CharactersOf32Bytes)
{
    // 32 bytes become 44 Base64 characters: 30 bytes give 40, and the last two give three more and
    // one equals sign.
    const QByteArray key(32, '\x07');
    EXPECT_EQ(fv::releasePublicKey(QString::fromLatin1(key.toBase64())), key);
    // 31 and 33 bytes encode to 44 characters as well, with two equals signs and with none, so the
    // length of the text cannot tell them from a key; the decoded size has to be checked. The last
    // text has the right length and padding, but characters outside the alphabet.
    const struct {
        const char* what;
        QString text;
    } bad[] = {
        {"empty", QString()},
        {"31 bytes", QString::fromLatin1(QByteArray(31, '\x07').toBase64())},
        {"33 bytes", QString::fromLatin1(QByteArray(33, '\x07').toBase64())},
        {"not Base64", QString(43, u'*') + u'='},
    };
    for (const auto& c : bad)
        EXPECT_EQ(fv::releasePublicKey(c.text), std::nullopt) << c.what;
}

TEST(UpdateHint, ReadsTheServiceHint)
{
    const QString origin = s("https://app.farolivent.example");
    // The fallback link, expected whenever the service sends none or one that is not on the
    // console's own origin.
    const QUrl downloads(s("https://app.farolivent.example/downloads"));
    // A hint needs `required` as a real true or at least one valid version; otherwise the result
    // is std::nullopt. A foreign link does not discard the hint, it is only replaced, and another
    // port on the same host already counts as foreign.
    const struct {
        const char* what;
        Json value;
        std::optional<fv::UpdateHint> hint;
    } cases[] = {
        {"not an object", Json("1.0.4"), std::nullopt},
        {"only required false", Json{{"required", false}}, std::nullopt},
        {"required as text is not required", Json{{"required", "true"}}, std::nullopt},
        {"latest with a leading v counts as none", Json{{"latestVersion", "v1.0.4"}}, std::nullopt},
        {"required without versions", Json{{"required", true}}, fv::UpdateHint{true, QString(), QString(), downloads}},
        {"latest and minimum", Json{{"latestVersion", "1.0.4"}, {"minimumVersion", "1.0.1"}},
         fv::UpdateHint{false, s("1.0.1"), s("1.0.4"), downloads}},
        {"foreign link replaced", Json{{"latestVersion", "1.0.4"}, {"downloadUrl", "https://evil.example/get"}},
         fv::UpdateHint{false, QString(), s("1.0.4"), downloads}},
        {"link on the console kept",
         Json{{"latestVersion", "1.0.4"}, {"downloadUrl", "https://app.farolivent.example/get?v=1.0.4"}},
         fv::UpdateHint{false, QString(), s("1.0.4"), QUrl(s("https://app.farolivent.example/get?v=1.0.4"))}},
        {"console on another port",
         Json{{"latestVersion", "1.0.4"}, {"downloadUrl", "https://app.farolivent.example:8443/x"}},
         fv::UpdateHint{false, QString(), s("1.0.4"), downloads}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fv::UpdateHint::fromJson(c.value, origin), c.hint) << c.what;
}

TEST(UpdateHint, LoopbackConsoleLinkOverHttpIsOwn)
{
    // Host and port are both compared as written: 9999 is refused, and so is localhost, although
    // it usually names the same computer as 127.0.0.1.
    const QString origin = s("http://127.0.0.1:3187");
    EXPECT_EQ(fv::ownSiteUrl(s("http://127.0.0.1:3187/downloads/x"), origin),
              QUrl(s("http://127.0.0.1:3187/downloads/x")));
    EXPECT_EQ(fv::ownSiteUrl(s("http://127.0.0.1:9999/downloads/x"), origin), std::nullopt);
    EXPECT_EQ(fv::ownSiteUrl(s("http://localhost:3187/x"), origin), std::nullopt);
}

TEST(UpdateTexts, VersionsLine)
{
    // Empty versions are left out together with their labels. The 1.0.3 is not passed in but comes
    // from the app itself, so these expected texts must follow when its version changes.
    EXPECT_EQ(fv::updateVersionsText(fv::UpdateHint{true, s("1.0.1"), s("1.0.4"), QUrl()}),
              s("Minimum version 1.0.1 · Latest version 1.0.4 · This app 1.0.3"));
    EXPECT_EQ(fv::updateVersionsText(fv::UpdateHint{true, QString(), QString(), QUrl()}), s("This app 1.0.3"));
}

} // namespace
