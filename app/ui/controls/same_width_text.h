#pragma once
// One line of centred text boxed to the width of the widest of its label and the labels it may
// change to, so that a button whose label changes between known values keeps its width.
#include <QFontMetricsF>
#include <QLabel>
#include <QStringList>

namespace fv {

// The width of the widest of `label` and `alternatives` in `metrics`, rounded up to a pixel.
int sameWidth(const QFontMetricsF& metrics, const QString& label, const QStringList& alternatives);

class SameWidthText : public QLabel {
    Q_OBJECT
public:
    SameWidthText(const QString& label, QStringList alternatives, QWidget* parent = nullptr);
    void setLabel(const QString& label);

protected:
    void changeEvent(QEvent* event) override;

private:
    void fit();
    QStringList m_alternatives;
};

} // namespace fv
