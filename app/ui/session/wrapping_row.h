#pragma once
// A layout that places its items in a row, left to right, and wraps them onto further rows
// when the width runs out. Its height follows its width.
#include <QLayout>
#include <QList>

namespace fv {

class WrappingRow : public QLayout {
public:
    explicit WrappingRow(QWidget* parent = nullptr, int spacing = 6);
    ~WrappingRow() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Lays the items out in `rect` (only measuring unless `apply`); answers the height used.
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> m_items;
    int m_gap;
};

} // namespace fv
