#pragma once
// Icons from the desktop's icon theme, with the style's own pixmap where the theme has none.
#include <QIcon>
#include <QStyle>

namespace fv {

// The icon `name` of the icon theme, or the application style's `fallback`.
QIcon themedIcon(const char* name, QStyle::StandardPixmap fallback);

} // namespace fv
