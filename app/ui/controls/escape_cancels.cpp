#include "ui/controls/escape_cancels.h"

#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

namespace fv {

QShortcut* escapeCancels(QWidget* dialog, std::function<void()> onCancel)
{
    // The shortcut is taken before the focused child sees the key, so Escape cancels wherever
    // the focus is inside the dialog, and the dialog's own Escape handling does not run too.
    auto* shortcut = new QShortcut(QKeySequence(Qt::Key_Escape), dialog);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(shortcut, &QShortcut::activated, dialog, [cancel = std::move(onCancel)] {
        if (cancel)
            cancel();
    });
    return shortcut;
}

} // namespace fv
