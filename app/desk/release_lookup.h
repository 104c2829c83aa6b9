#pragma once
// Looking up the latest release for a package kind: GET /v1/releases/latest without any
// credential. The body is handed on unjudged; verifyManifest judges it.
#include "updates/update_types.h"

#include <nlohmann/json.hpp>

#include <QCoroTask>

namespace fv {

class ServiceApi;

// The decoded body of the answer. Throws UpdateError: unavailable when the service has no
// release for the package (404), download for any other failure.
QCoro::Task<nlohmann::ordered_json> fetchRelease(ServiceApi& api, UpdatePackage package);

} // namespace fv
