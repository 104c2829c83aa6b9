#pragma once
// Escape anywhere inside a dialog runs the dialog's cancel action (for the consent and the
// sound-request questions, where cancelling is an answer of its own).
#include <functional>

class QShortcut;
class QWidget;

namespace fv {

// The returned shortcut belongs to `dialog`.
QShortcut* escapeCancels(QWidget* dialog, std::function<void()> onCancel);

} // namespace fv
