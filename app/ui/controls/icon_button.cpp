/*
 * Assembles a flat tool button as a child of `parent`, which then deletes it; with a null parent
 * the caller owns it.
 */
#include "ui/controls/icon_button.h"

#include "ui/controls/plain_text.h"

#include <QToolButton>

namespace fv {

QToolButton* labelledIconButton(const QIcon& icon, const QString& label, const QString& key, QWidget* parent,
                                int iconSize)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(key);
    button->setIcon(icon);
    if (iconSize > 0)
        button->setIconSize(QSize(iconSize, iconSize));
    setPlainToolTip(button, label);
    button->setAccessibleName(label);
    button->setAutoRaise(true);
    // QToolButton takes focus only by Tab by default; this adds clicking.
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

} // namespace fv
