/*
 * Proves an update description from the service and decides whether this copy may take it.
 * verifyManifest reads the JSON with fromJson, checks the Ed25519 signature over signedText, and
 * then judges package fit, form and version in that order. A manifest that fails a check leaves as
 * an UpdateError and is not returned. compareVersions orders versions by the precedence rules of
 * Semantic Versioning and rests on splitVersion, which throws on text without three numeric parts.
 */
#include "updates/release_manifest.h"

#include "text/text_rules.h"
#include "text/web_rules.h"

#include <nlohmann/json.hpp>

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>
#include <sodium.h>

#ifndef FV_RELEASE_PUBLIC_KEY
#define FV_RELEASE_PUBLIC_KEY ""
#endif

namespace fv {

namespace {

// Compares two texts of ASCII digits as whole numbers of any length.
int compareNumbers(QStringView a, QStringView b)
{
    auto strip = [](QStringView digits) {
        qsizetype zeros = 0;
        // Stops before the last digit, so 000 becomes 0 and not an empty text.
        while (zeros < digits.size() - 1 && digits[zeros] == u'0')
            ++zeros;
        return digits.mid(zeros);
    };
    a = strip(a);
    b = strip(b);
    // Without leading zeros the longer number is the larger: 007 against 10 is 7 against 10, one
    // digit against two, so -1. At equal length the order of the characters is the numeric order.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    const int order = a.compare(b);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

bool allDigits(QStringView text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

struct SplitVersion {
    QStringList core;
    std::optional<QString> preRelease;
};

SplitVersion splitVersion(const QString& version)
{
    SplitVersion split;
    const qsizetype dash = version.indexOf(u'-');
    split.core = (dash < 0 ? version : version.left(dash)).split(u'.');
    if (dash >= 0)
        split.preRelease = version.mid(dash + 1);
    if (split.core.size() < 3)
        throw ArgumentError(u"Not a version: " + version);
    for (int i = 0; i < 3; ++i)
        if (!allDigits(split.core[i]))
            throw ArgumentError(u"Not a version: " + version);
    return split;
}

UpdateError malformedManifest()
{
    return UpdateError(UpdateFailure::malformed,
                       QStringLiteral("The update description from the service is incomplete. Nothing was installed."));
}

// libsodium reads a fixed 64 bytes of signature and 32 of key whatever the arrays hold, so the
// caller must have checked both lengths.
bool verifies(const QByteArray& signature, const QByteArray& text, const QByteArray& key)
{
    // A repeated sodium_init returns 1, so just negative values mean failure.
    if (sodium_init() < 0)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                       reinterpret_cast<const unsigned char*>(text.constData()), quint64(text.size()),
                                       reinterpret_cast<const unsigned char*>(key.constData()))
        == 0;
}

bool wellFormed(const ReleaseManifest& manifest)
{
    // \z is the very end of the text; $ would also accept a line feed after the hash.
    static const QRegularExpression sha256(QStringLiteral("\\A[0-9a-f]{64}\\z"));
    // The name is later joined to the cache folder, so it has no slash, cannot start with a dot
    // and ends at 200 characters.
    static const QRegularExpression artifact(QStringLiteral("\\A[A-Za-z0-9][A-Za-z0-9._+~-]{0,199}\\z"));
    if (!validVersion(manifest.version))
        return false;
    if (!sha256.match(manifest.sha256).hasMatch())
        return false;
    if (!artifact.match(manifest.artifact).hasMatch() || manifest.artifact.contains(u".."))
        return false;
    const QUrl url(manifest.downloadUrl, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (!url.userInfo().isEmpty() || url.authority(QUrl::FullyEncoded).contains(u'@'))
        return false;
    // https, or http to this computer only (the development service serves artifacts so);
    // the file's integrity rests on the signed hash, not on the connection.
    return url.scheme() == u"https" || (url.scheme() == u"http" && isLocalWebHost(url.host()));
}

} // namespace

int compareVersions(const QString& a, const QString& b)
{
    const SplitVersion left = splitVersion(a);
    const SplitVersion right = splitVersion(b);
    for (int i = 0; i < 3; ++i)
        if (const int order = compareNumbers(left.core[i], right.core[i]))
            return order;
    // A release is newer than its own pre-releases: 1.4.0 against 1.4.0-rc.1 gives 1.
    if (!left.preRelease && !right.preRelease)
        return 0;
    if (!left.preRelease)
        return 1;
    if (!right.preRelease)
        return -1;
    const QStringList leftIds = left.preRelease->split(u'.');
    const QStringList rightIds = right.preRelease->split(u'.');
    for (qsizetype i = 0; i < qMin(leftIds.size(), rightIds.size()); ++i) {
        const QString& x = leftIds[i];
        const QString& y = rightIds[i];
        // Numeric identifiers compare by value, so rc.10 is newer than rc.9, and rank below
        // textual ones, so 1.0.0-2 is older than 1.0.0-beta.
        const bool xNumeric = allDigits(x);
        const bool yNumeric = allDigits(y);
        int order = 0;
        if (xNumeric && yNumeric)
            order = compareNumbers(x, y);
        else if (xNumeric != yNumeric)
            order = xNumeric ? -1 : 1;
        else
            order = x.compare(y) < 0 ? -1 : x.compare(y) > 0 ? 1 : 0;
        if (order)
            return order;
    }
    if (leftIds.size() == rightIds.size())
        return 0;
    // With a common beginning the longer one is newer: rc.1 comes after rc.
    return leftIds.size() > rightIds.size() ? 1 : -1;
}

ReleaseManifest ReleaseManifest::fromJson(const nlohmann::ordered_json& json)
{
    if (!json.is_object())
        throw malformedManifest();
    // A missing member, a null and a number end alike in the malformed error, so no manifest comes
    // out partly filled.
    auto text = [&](const char* key) {
        const auto it = json.find(key);
        if (it == json.end() || !it->is_string())
            throw malformedManifest();
        return jsonText(*it);
    };
    ReleaseManifest manifest;
    manifest.version = text("version");
    manifest.platform = text("platform");
    manifest.arch = text("arch");
    manifest.channel = text("channel");
    manifest.downloadUrl = text("downloadUrl");
    manifest.sha256 = text("sha256");
    manifest.artifact = text("artifact");
    manifest.signature = text("signature");
    return manifest;
}

QString ReleaseManifest::signedText() const
{
    // The signature covers these exact bytes; another order, separator or member would make
    // existing signatures fail.
    return QStringList{version, platform, arch, channel, downloadUrl, sha256, artifact}.join(u'\n');
}

std::optional<QByteArray> releasePublicKey(const QString& base64)
{
    // 44 Base64 characters hold 33 bytes, or 32 when the last is padding, so the decoded length is
    // checked too.
    if (base64.size() != 44)
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != crypto_sign_PUBLICKEYBYTES)
        return std::nullopt;
    return decoded.decoded;
}

std::optional<QByteArray> releasePublicKey()
{
    return releasePublicKey(QStringLiteral(FV_RELEASE_PUBLIC_KEY));
}

ReleaseManifest verifyManifest(const nlohmann::ordered_json& json, UpdatePackage package,
                               const std::optional<QByteArray>& key, const QString& runningVersion)
{
    // A missing member is reported before the signature, since the signed text cannot be built
    // without it.
    const ReleaseManifest manifest = ReleaseManifest::fromJson(json);

    const auto signature = QByteArray::fromBase64Encoding(manifest.signature.toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
    // A text that is not Base64 counts as no signature.
    if (!key || key->size() != crypto_sign_PUBLICKEYBYTES || !signature || signature.decoded.size() != crypto_sign_BYTES
        || !verifies(signature.decoded, manifest.signedText().toUtf8(), *key))
        throw UpdateError(
            UpdateFailure::signature,
            QStringLiteral(
                "The update could not be verified: its signature is not Farolivent's. Nothing was installed."));

    // This ties a genuine signature to the package asked for: a signed manifest for another kind
    // is still refused.
    if (manifest.platform != packagePlatform(package) || manifest.arch != packageArch(package)
        || manifest.channel != u"stable" || !manifest.artifact.toLower().endsWith(packageExtension(package)))
        throw UpdateError(
            UpdateFailure::wrongPlatform,
            QStringLiteral("The service offered an update for another kind of computer. Nothing was installed."));

    if (!wellFormed(manifest))
        throw malformedManifest();

    // Checked first because compareVersions throws ArgumentError on such a text instead of this
    // message.
    if (!validVersion(runningVersion))
        throw UpdateError(UpdateFailure::unsupported,
                          QStringLiteral("This build of Farolivent has no version, so it cannot update itself."));
    // Equal versions are refused as well, and a genuine but older manifest served again cannot
    // take this copy back.
    if (compareVersions(manifest.version, runningVersion) <= 0)
        throw UpdateError(UpdateFailure::notNewer, updateNotNewerText(manifest.version));
    return manifest;
}

QString updateNotNewerText(const QString& version)
{
    return u"The service offered Farolivent " + version + u", which is not newer than this app (" + appVersion()
        + u"). Nothing was installed.";
}

} // namespace fv
