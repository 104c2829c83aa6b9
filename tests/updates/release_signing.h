#pragma once
// A release-signing key pair made at run time, and manifests signed with it, as the service
// publishes them. No key is kept in the sources.
#include "updates/release_manifest.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>
#include <sodium.h>

namespace fvtest {

using Json = nlohmann::ordered_json;

struct ReleaseKeys {
    QByteArray publicKey;
    QByteArray secretKey;
    QByteArray seed;

    static ReleaseKeys make()
    {
        if (sodium_init() < 0)
            throw std::runtime_error("libsodium");
        ReleaseKeys keys;
        keys.seed.resize(crypto_sign_SEEDBYTES);
        randombytes_buf(keys.seed.data(), size_t(keys.seed.size()));
        keys.publicKey.resize(crypto_sign_PUBLICKEYBYTES);
        keys.secretKey.resize(crypto_sign_SECRETKEYBYTES);
        crypto_sign_seed_keypair(reinterpret_cast<unsigned char*>(keys.publicKey.data()),
                                 reinterpret_cast<unsigned char*>(keys.secretKey.data()),
                                 reinterpret_cast<const unsigned char*>(keys.seed.constData()));
        return keys;
    }

    // The Base64 signature of the UTF-8 bytes of `text`.
    std::string sign(const QString& text) const
    {
        const QByteArray bytes = text.toUtf8();
        QByteArray signature(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(bytes.constData()), quint64(bytes.size()),
                             reinterpret_cast<const unsigned char*>(secretKey.constData()));
        return signature.toBase64().toStdString();
    }

    // `manifest` (the seven signed members, any JSON types) with its signature added, computed
    // over the members' text as the service signs them.
    Json signedManifest(Json manifest) const
    {
        QStringList parts;
        for (const char* key : {"version", "platform", "arch", "channel", "downloadUrl", "sha256", "artifact"}) {
            const Json& value = manifest.contains(key) ? manifest[key] : Json("");
            parts.append(value.is_string() ? QString::fromStdString(value.get<std::string>())
                                           : QString::fromStdString(value.dump()));
        }
        manifest["signature"] = sign(parts.join(u'\n'));
        return manifest;
    }
};

// A well-formed manifest of a tarball release `version` (not yet signed).
inline Json tarballManifest(const std::string& version = "1.0.4")
{
    return Json{{"version", version},
                {"platform", "linux"},
                {"arch", "x64_targz"},
                {"channel", "stable"},
                {"downloadUrl", "https://downloads.farolivent.example/farolivent-" + version + ".tar.gz"},
                {"sha256", std::string(64, 'a')},
                {"artifact", "farolivent-" + version + ".tar.gz"}};
}

} // namespace fvtest
