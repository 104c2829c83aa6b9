// Release manifests: stored by tests, signed with the operator's key from the options, answered
// by platform, architecture and channel.
#include "service_core.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <sodium.h>

namespace fv::dev {

namespace {

// The order matters: signRelease joins the values in this order, so moving, adding or removing a
// key changes the signed text, and a verifier must build the same one.
const char* const signedKeys[] = {"version", "platform", "arch", "channel", "downloadUrl", "sha256", "artifact"};

// Whether a stored manifest is the one for this query: every member it names must match.
bool matches(const Json& manifest, const HttpRequest& request)
{
    // A manifest that is not an object has no members to compare, so it answers every query.
    if (!manifest.is_object())
        return true;
    for (const char* key : {"platform", "arch", "channel"}) {
        const auto value = stringMember(manifest, key);
        // A member missing from either side rules nothing out: a manifest naming only platform
        // "linux" matches platform=linux&arch=x64, but not platform=windows.
        const QString wanted = request.query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
        if (value && !wanted.isEmpty() && *value != wanted)
            return false;
    }
    return true;
}

} // namespace

HttpAnswer ServiceCore::latestRelease(const HttpRequest& request) const
{
    // Manifests are appended as they come, so walking backwards makes the last one stored win.
    // Version numbers are not compared.
    for (auto it = releases.crbegin(); it != releases.crend(); ++it)
        if (matches(*it, request))
            return json(200, *it);
    refuse(404, "NOT_FOUND", QStringLiteral("No release is published for this computer."),
           QStringLiteral("no_release"));
}

bool ServiceCore::signRelease(Json& manifest) const
{
    // The seed length is checked before libsodium reads that many bytes from it. On false the
    // manifest is unchanged.
    if (opt.releaseSigningSeed.size() != crypto_sign_SEEDBYTES)
        return false;
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(publicKey, secretKey,
                             reinterpret_cast<const unsigned char*>(opt.releaseSigningSeed.constData()));
    QByteArray text;
    for (const char* key : signedKeys) {
        if (!text.isEmpty())
            text += '\n';
        // Only the values are signed, one per line, without their key names.
        text += qstring(manifest.value(key, Json())).toUtf8();
    }
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(text.constData()),
                         quint64(text.size()), secretKey);
    // Unlike a plain memset, this wipe is not removed by the optimizer.
    sodium_memzero(secretKey, sizeof secretKey);
    manifest["signature"] = jsonString(
        QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(signature), sizeof signature).toBase64()));
    return true;
}

QString ServiceCore::artifactPath(const QString& name) const
{
    // \z is used because $ would also accept a trailing line break. Names have 1 to 200
    // characters, start with a letter or digit and hold no slash, so they stay directly inside the
    // folder.
    static const QRegularExpression form(QStringLiteral("\\A[A-Za-z0-9][A-Za-z0-9._+~-]{0,199}\\z"));
    if (opt.releaseFiles.isEmpty() || !form.match(name).hasMatch() || name.contains(QLatin1String("..")))
        return {};
    const QString path = opt.releaseFiles + u'/' + name;
    const QFileInfo info(path);
    // isFile follows links, so the link test is needed to refuse a link that points to a regular
    // file.
    if (info.isSymLink() || !info.isFile())
        return {};
    return path;
}

std::optional<ArtifactFault> ServiceCore::takeArtifactFault(const QString& name)
{
    for (auto it = artifactFaults.begin(); it != artifactFaults.end(); ++it) {
        if (it->first != name)
            continue;
        // Copied first, because erasing invalidates the iterator. Each call uses up one planned
        // fault, oldest first for that name.
        const ArtifactFault fault = it->second;
        artifactFaults.erase(it);
        return fault;
    }
    return std::nullopt;
}

void DevService::setReleaseFiles(const QString& folder)
{
    d->opt.releaseFiles = folder;
}

QString DevService::artifactUrl(const QString& name) const
{
    return endpoint() + QStringLiteral("/releases/") + QString::fromLatin1(QUrl::toPercentEncoding(name));
}

void DevService::planArtifactFault(const QString& name, ArtifactFault fault, int count)
{
    for (int i = 0; i < count; ++i)
        d->artifactFaults.emplace_back(name, fault);
}

void DevService::setReleaseManifest(const Json& manifest)
{
    if (manifest.is_null()) {
        d->releases.clear();
        return;
    }
    d->releases.append(manifest);
}

bool DevService::publishRelease(const QString& version, const QString& platform, const QString& arch,
                                const QString& channel, const QString& downloadUrl, const QString& sha256,
                                const QString& artifact)
{
    Json manifest = Json::object();
    manifest["version"] = jsonString(version);
    manifest["platform"] = jsonString(platform);
    manifest["arch"] = jsonString(arch);
    manifest["channel"] = jsonString(channel);
    manifest["downloadUrl"] = jsonString(downloadUrl);
    manifest["sha256"] = jsonString(sha256);
    manifest["artifact"] = jsonString(artifact);
    // Signing comes before storing, so a failed signature leaves the list as it was.
    if (!d->signRelease(manifest))
        return false;
    d->releases.append(manifest);
    return true;
}

} // namespace fv::dev
