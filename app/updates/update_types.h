#pragma once
// The words of the update path: the package kinds a release is published in, the kinds of
// failure, the error every step throws, the updater's stages and the application's version.
#include "platform/app_version.h"
#include "platform/errors.h"

#include <QString>

namespace fv {

// The kinds of package a release is published in, in this order.
enum class UpdatePackage { windowsSetup, linuxDeb, linuxTarball, macosZip, macosDmg, androidApk };

// The texts of a package: sent in the release query and compared with the manifest.
QString packagePlatform(UpdatePackage package);
QString packageArch(UpdatePackage package);
// The artifact's file ending, with its dot (".tar.gz").
QString packageExtension(UpdatePackage package);
// "platform=<platform>&arch=<arch>&channel=stable"
QString packageQuery(UpdatePackage package);
// The value's own name ("linuxTarball").
QString packageName(UpdatePackage package);

// What went wrong on the update path, in this order.
enum class UpdateFailure {
    unsupported,   // this copy cannot update itself
    unavailable,   // the service has no release for the package
    signature,     // the manifest's signature is missing, malformed or does not verify
    wrongPlatform, // the manifest is for another platform, architecture, channel or file kind
    notNewer,      // the offered version is not newer than the app
    malformed,     // the manifest is incomplete or a value is out of form
    download,      // the lookup or the download failed
    hash,          // the file's SHA-256 differs from the manifest's
    busy,          // an update was asked for while something blocks it
    permission,    // the platform first needs a permission
    install,       // unpacking, replacing, running an installer or restarting failed
    cancelled,     // the user cancelled the lookup or download
};
QString failureName(UpdateFailure failure);

// The failure of any step of the update path: its kind and a finished English sentence that
// the screens show unchanged.
class UpdateError : public ClientError {
public:
    UpdateError(UpdateFailure failure, QString message)
        : ClientError(message), failure(failure), message(std::move(message))
    {
    }
    UpdateFailure failure;
    QString message;
};

// Where an update stands, in this order. The running stages are checking, downloading,
// verifying, installing and restarting.
enum class UpdateStage {
    idle,
    checking,
    downloading,
    verifying,
    ready,
    installing,
    restarting,
    installed,
    handedOver,
    failed
};
QString stageName(UpdateStage stage);
bool runningStage(UpdateStage stage);

} // namespace fv
