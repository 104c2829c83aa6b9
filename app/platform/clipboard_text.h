#pragma once
// The system clipboard's plain text, the only kind a session moves: no images, rich text or
// files. The desktop implementation sits with the executable (it needs Qt GUI); tests give one
// in memory.
#include <QString>

namespace fv {

class ClipboardText {
public:
    virtual ~ClipboardText() = default;
    // The clipboard's plain text; "" when it holds none.
    virtual QString text() const = 0;
    // Replaces the clipboard's content with `text`.
    virtual void setText(const QString& text) = 0;
};

} // namespace fv
