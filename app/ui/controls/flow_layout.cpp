/*
 * One routine breaks the items into rows and either only measures them or also positions them, so
 * the height promised for a width agrees with the later placement. Items get their size hint and
 * are never stretched. Empty items, such as those of hidden widgets, take neither room nor gap.
 */
#include "ui/controls/flow_layout.h"

#include <QWidget>

namespace fv {

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent), m_gap(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // takeAt removes the item from the list, which ends the loop; the layout owns its items, while
    // the widgets belong to their parent.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
}
int FlowLayout::count() const
{
    return int(m_items.size());
}
QLayoutItem* FlowLayout::itemAt(int index) const
{
    // QList::value gives null for an index out of range, which Qt relies on when it walks a
    // layout's items.
    return m_items.value(index);
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index);
}

int FlowLayout::heightForWidth(int width) const
{
    // A dry run: the height of the rectangle is not used, and no item is moved.
    return arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const
{
    // Wide enough for the widest single item, since the others can wrap below it; the height
    // covers one row only.
    QSize size;
    for (const QLayoutItem* item : m_items)
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const
{
    // The preferred size is everything on one row.
    int width = 0, height = 0;
    for (const QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        width += (width > 0 ? m_gap : 0) + hint.width();
        height = std::max(height, hint.height());
    }
    const QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    // Rows of items with their used width; placed from the left, or from the right edge when
    // the layout is aligned right.
    struct Row {
        QList<QLayoutItem*> items;
        int width = 0;
        int height = 0;
    };
    QList<Row> rows{Row{}};
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        Row* row = &rows.last();
        // With 200 pixels and a gap of 8, two items of 90 take 188 and a third would need 286, so
        // it starts a new row. The first item of a row is accepted whatever its width, so no row
        // stays empty before it.
        if (!row->items.isEmpty() && row->width + m_gap + hint.width() > area.width()) {
            rows.append(Row{});
            row = &rows.last();
        }
        row->width += (row->items.isEmpty() ? 0 : m_gap) + hint.width();
        row->height = std::max(row->height, hint.height());
        row->items.append(item);
    }
    const bool right = alignment() & Qt::AlignRight;
    int y = area.y();
    for (const Row& row : rows) {
        // A row wider than the area starts at the left edge instead of running out beyond it.
        int x = right ? area.x() + std::max(0, area.width() - row.width) : area.x();
        for (QLayoutItem* item : row.items) {
            const QSize hint = item->sizeHint();
            if (apply)
                item->setGeometry(QRect(QPoint(x, y), hint));
            x += hint.width() + m_gap;
        }
        y += row.height + (&row == &rows.last() ? 0 : m_gap);
    }
    // y began below the top margin, so the difference already includes that margin and only the
    // bottom one is added.
    return y - rect.y() + contentsMargins().bottom();
}

} // namespace fv
