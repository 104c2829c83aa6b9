#pragma once
// The widget of each page of the shell. A page that is still to be built shows its frame with
// its title and subtitle.
class QWidget;

namespace fv {

class DeskShell;

QWidget* defaultPage(int page, DeskShell& shell, QWidget* parent);

} // namespace fv
