#pragma once
// The shell's snack bars as the session screens use them. The desk shell owns the real ones;
// screens only ask for a notice to be shown.
#include <QString>
#include <functional>

namespace fv {

class SnackHost {
public:
    virtual ~SnackHost() = default;
    // Removes the snack bars already shown, then shows `text` without close icon for
    // `durationMs`.
    virtual void showNotice(const QString& text, int durationMs) = 0;
    // A snack bar with a close icon that closes by itself after 4 s, with an action button
    // labelled `actionLabel` running `onAction` when a label is given.
    virtual void snack(const QString& text, const QString& actionLabel = {}, std::function<void()> onAction = {}) = 0;
};

} // namespace fv
