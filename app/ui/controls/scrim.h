#pragma once
// The dimmed layer under a sheet: it covers its parent, darkens what lies beneath with the
// scheme's scrim colour, takes every click so nothing under it is touched while the sheet is
// up, and reports a click so the sheet can close.
#include <QWidget>

namespace fv {

class Scrim : public QWidget {
    Q_OBJECT
public:
    explicit Scrim(QWidget* parent);
    // Covers the parent and stands above its other children (the sheet is raised above it).
    void cover();

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};

} // namespace fv
