#pragma once
// The status line of a desk whose link to the service is back while no session runs.
#include <QString>

namespace fv {

// The status line says that a session ended with the link, while the desk reconnects.
bool saysSessionLost(const QString& display);

// Given the status line shown while the link was down: why the last session ended when it
// ended with the link ("The connection was lost"), else "Ready to connect".
QString statusWhenBack(const QString& display);

} // namespace fv
