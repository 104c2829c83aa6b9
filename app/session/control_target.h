#pragma once
// Whether the input helper can address a shared screen: the helper and the capture binding
// name a display the same way.
#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>

namespace fv {

class InputHelperClient;

// The display id the input helper uses for the screen source `sourceId` (the helper is
// started, asked for its displays and stopped again), or none when it lists no such display,
// when `inputAvailable` is off (the start-up probe found no working helper) or without a helper.
QCoro::Task<std::optional<QString>> controlTargetFor(std::shared_ptr<InputHelperClient> helper, bool inputAvailable,
                                                     QString sourceId);

} // namespace fv
