/*
 * Looks up a theme icon by name, with the style's icon as fallback.
 */
#include "ui/controls/themed_icon.h"

#include <QApplication>

namespace fv {

QIcon themedIcon(const char* name, QStyle::StandardPixmap fallback)
{
    return QIcon::fromTheme(QString::fromLatin1(name), QApplication::style()->standardIcon(fallback));
}

} // namespace fv
