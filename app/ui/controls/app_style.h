#pragma once
// The widget style of the application: Fusion, with check boxes drawn in the theme's colours.
// Fusion outlines an empty box in a shade of the window colour, which on the dark palette is
// close to black on near black; here the empty box has the palette's outline colour (the "Dark"
// role, which the theme sets to the scheme's outline, at least 3:1 against the page) and a
// checked box is filled with the accent and carries its mark in the text-on-accent colour.
#include <QProxyStyle>

namespace fv {

class AppStyle : public QProxyStyle {
    Q_OBJECT
public:
    AppStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};

} // namespace fv
