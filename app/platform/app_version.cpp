/*
 * Supplies the build's FV_APP_VERSION, which must be a string literal, as a QString.
 */
#include "platform/app_version.h"

#ifndef FV_APP_VERSION
#error "FV_APP_VERSION is set by the build"
#endif

namespace fv {

QString appVersion()
{
    return QStringLiteral(FV_APP_VERSION);
}

} // namespace fv
