#pragma once
// An icon button whose tooltip is its accessible name, so that the label is read once.
#include <QIcon>
#include <QString>

class QToolButton;
class QWidget;

namespace fv {

// `key` becomes the object name; `iconSize` 0 keeps the style's size.
QToolButton* labelledIconButton(const QIcon& icon, const QString& label, const QString& key, QWidget* parent,
                                int iconSize = 0);

} // namespace fv
