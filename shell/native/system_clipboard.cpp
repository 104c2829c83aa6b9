/*
 * Passes plain text to and from the application's QClipboard; without one, reading gives an empty
 * string and writing does nothing.
 */
#include "native/system_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace fv {

QString SystemClipboard::text() const
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->text(QClipboard::Clipboard) : QString();
}

void SystemClipboard::setText(const QString& text)
{
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text, QClipboard::Clipboard);
}

} // namespace fv
