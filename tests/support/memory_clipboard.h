#pragma once
// The system clipboard's plain text in memory; counts the writes.
#include "platform/clipboard_text.h"

namespace fvtest {

struct MemoryClipboard : fv::ClipboardText {
    QString content;
    int writes = 0;
    QString text() const override { return content; }
    void setText(const QString& text) override
    {
        content = text;
        ++writes;
    }
};

} // namespace fvtest
