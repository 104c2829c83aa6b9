#pragma once
// What the client tells the service about itself: application version, operating system and
// processor architecture.
#include "platform/app_version.h"

#include <nlohmann/json.hpp>

#include <QString>

namespace fv {

struct ClientInfo {
    QString version;
    QString os;
    QString arch;

    // This build on the running system.
    static ClientInfo current();
    // At most `version`, `os` and `arch`, each only when it passes its limit.
    nlohmann::ordered_json toJson() const;
};

// The features this desk announces in `authenticate`, in this order. The service routes work
// by them (a wake goes only to a desk that announces "wol.send"), so each word is added here
// together with the feature it names, never before.
nlohmann::ordered_json advertisedFeatures();

// The platform's ABI name, as "linux_x64".
QString platformAbi();
// The processor part of the platform's ABI name: the text after its last underscore.
QString archFromAbi(const QString& abi);

} // namespace fv
