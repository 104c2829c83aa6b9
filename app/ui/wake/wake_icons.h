#pragma once
// The power symbol of the wake controls, drawn in a given colour.
#include <QColor>
#include <QIcon>

namespace fv {

QIcon powerIcon(const QColor& colour);

} // namespace fv
