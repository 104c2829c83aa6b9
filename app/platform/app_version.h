#pragma once
// The version of this build, the one text every version rule of the desk compares against
// and the desk sends as its client version.
#include <QString>

namespace fv {

QString appVersion();

} // namespace fv
