#pragma once
// Whether the input helper can address a shared screen: the helper and the capture binding
// name a display the same way.
#include <QCoroTask>
#include <QString>
#include <optional>

namespace fv {

class DeskClient;

// The display id the input helper uses for the screen source `sourceId` (the helper is
// started, asked for its displays and stopped again), or none when it lists no such display
// or cannot be used on this desk.
QCoro::Task<std::optional<QString>> controlTargetFor(DeskClient& client, QString sourceId);

} // namespace fv
