#pragma once
// The desktop's clipboard (X11's CLIPBOARD selection, not PRIMARY) as plain text through Qt:
// images, rich text and file lists are never read or written.
#include "platform/clipboard_text.h"

namespace fv {

class SystemClipboard : public ClipboardText {
public:
    QString text() const override;
    void setText(const QString& text) override;
};

} // namespace fv
