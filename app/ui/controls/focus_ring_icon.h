#pragma once
// An icon that shows a pill-shaped ring while the control around it (the nearest enclosing
// widget that takes focus) has the keyboard focus; used by the navigation icons.
#include <QColor>
#include <QIcon>
#include <QPointer>
#include <QSize>
#include <QWidget>

namespace fv {

class FocusRingIcon : public QWidget {
    Q_OBJECT
public:
    FocusRingIcon(const QIcon& icon, int iconSize, QColor ringColor, QSize ringSize, QWidget* parent = nullptr);

    // Whether the ring is drawn now.
    bool ringShown() const;
    void setRing(QColor color, QSize size);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void findFocusOwner();

    QIcon m_icon;
    int m_iconSize;
    QColor m_ringColor;
    QSize m_ringSize;
    QPointer<QWidget> m_owner;
};

} // namespace fv
