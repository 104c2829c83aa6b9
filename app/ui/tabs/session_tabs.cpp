/*
 * Builds the tab strip and turns clicks and keys on it into calls on the shell.
 * SessionTabs::refresh() drops the old chips and makes new ones, the hub's first and then one per
 * open tab. A chip works out its texts, colours and font in its constructor, so a change of tab or
 * theme shows in them only after another refresh(). Chips merely emit pressed and closeRequested;
 * the strip connects these to the shell through a TabRef, which reads as none once the tab is
 * closed.
 */
#include "ui/tabs/session_tabs.h"

#include "desk/desk.h"
#include "platform/async.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "ui/controls/countdown_text.h"
#include "ui/controls/icon_button.h"
#include "ui/controls/plain_text.h"
#include "ui/shell/desk_shell.h"
#include "ui/tabs/shell_tabs.h"
#include "ui/tabs/tab_rules.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>

namespace fv {

namespace {

constexpr int maxLabelWidth = 200;

QColor toneColor(TabTone tone)
{
    switch (tone) {
    case TabTone::warning:
        return QColor::fromRgba(warningColor());
    case TabTone::success:
        return QColor::fromRgba(green());
    case TabTone::muted:
        break;
    }
    return QColor::fromRgba(muted());
}

// The leading mark: a 10 px dot in the state colour, or a 16 px icon of the ask.
QPixmap leadingMark(const ChipTexts& texts, qreal dpr)
{
    const int size = texts.ask ? 16 : 10;
    QPixmap pixmap(QSize(size, size) * dpr);
    // Set before the painter opens, so that the drawing below works in logical units: at a ratio
    // of 1.5 the 16 px icon has 24 by 24 device pixels but is still drawn on a 16 by 16 grid.
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    if (!texts.ask) {
        p.setPen(Qt::NoPen);
        p.setBrush(toneColor(texts.state.tone));
        p.drawEllipse(QRectF(0, 0, 10, 10));
        return pixmap;
    }
    const QColor colour = QColor::fromRgba(warningColor());
    p.setPen(QPen(colour, 1.6));
    p.setBrush(Qt::NoBrush);
    switch (texts.ask->icon) {
    case TabAsk::Icon::lock:
        // Angles count in sixteenths of a degree, so 180 * 16 is the upper half of the oval. Its
        // box runs from y 1.5 to 9.5, which puts the ends at 5.5, where the two legs start.
        p.drawArc(QRectF(4.5, 1.5, 7, 8), 0, 180 * 16);
        p.drawLine(QPointF(4.5, 5.5), QPointF(4.5, 7.5));
        p.drawLine(QPointF(11.5, 5.5), QPointF(11.5, 7.5));
        p.setBrush(colour);
        p.drawRoundedRect(QRectF(2.5, 7.5, 11, 7.5), 1.5, 1.5);
        break;
    case TabAsk::Icon::pinPad:
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        // Dots 3 px wide every 5 px start at 1.5, 6.5 and 11.5; the last ends at 14.5, which
        // leaves the same 1.5 px margin on both sides.
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                p.drawEllipse(QRectF(1.5 + col * 5, 1.5 + row * 5, 3, 3));
        break;
    case TabAsk::Icon::shield: {
        QPainterPath shield;
        shield.moveTo(8, 1.5);
        shield.lineTo(14, 3.5);
        shield.cubicTo(14, 9.5, 11.5, 13, 8, 14.5);
        shield.cubicTo(4.5, 13, 2, 9.5, 2, 3.5);
        shield.closeSubpath();
        p.drawPath(shield);
        p.drawPolyline(QPolygonF({QPointF(5.5, 8), QPointF(7.5, 10), QPointF(10.5, 6)}));
        break;
    }
    case TabAsk::Icon::timer:
        p.drawEllipse(QRectF(2, 3, 12, 12));
        p.drawLine(QPointF(8, 9), QPointF(8, 5.5));
        p.drawLine(QPointF(6, 1), QPointF(10, 1));
        break;
    }
    return pixmap;
}

// The add icon of "New session": a plus in `colour`.
QIcon addIcon(const QColor& colour, qreal dpr)
{
    QPixmap pixmap(QSize(16, 16) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(8, 3), QPointF(8, 13));
    p.drawLine(QPointF(3, 8), QPointF(13, 8));
    return QIcon(pixmap);
}

} // namespace

SessionTabChip::SessionTabChip(DeskShell& shell, SessionTab* tab, int index, QWidget* parent)
    : QFrame(parent), m_shell(shell), m_hubChip(tab == nullptr), m_tab(tab)
{
    // The name doubles as the style sheet's selector below. The hub's chip takes index 0 in
    // refresh(), so the first open tab is session-tab-1.
    setObjectName(tab ? QStringLiteral("session-tab-%1").arg(index) : QStringLiteral("session-tab-hub"));
    setProperty("tabIndex", index);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_StyledBackground, true);
    // The hub's chip draws the desk's own tab although its m_tab holds none; m_hubChip tells it
    // apart from a chip whose tab has closed.
    SessionTab& shown = tab ? *tab : shell.hub().ownTab();
    const ChipTexts texts = chipTexts(shown, tab == nullptr, selected());

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, tab ? 4 : 12, 6);
    row->setSpacing(8);
    QLabel* mark = plainLabel(this);
    mark->setObjectName(QStringLiteral("session-tab-mark"));
    mark->setPixmap(leadingMark(texts, devicePixelRatioF()));
    mark->setAccessibleName(texts.ask ? texts.ask->text : texts.state.label);
    row->addWidget(mark);

    QLabel* label = plainLabel(this);
    label->setObjectName(QStringLiteral("session-tab-label"));
    QFont font = label->font();
    if (selected())
        font.setWeight(QFont::DemiBold);
    // Set before the text is elided, since the cut at maxLabelWidth is measured with the label's
    // own font and DemiBold runs wider.
    label->setFont(font);
    label->setText(label->fontMetrics().elidedText(texts.label, Qt::ElideRight, maxLabelWidth));
    label->setProperty("fullText", texts.label);
    row->addWidget(label);

    if (texts.ask) {
        auto* ask = new CountdownText(shell.clock(), this);
        ask->setObjectName(QStringLiteral("session-tab-ask"));
        makePlain(ask);
        ask->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(warningColor())));
        // A copy for the formatter, which can be called after the constructor and its texts are
        // gone.
        const TabAsk asked = *texts.ask;
        ask->setCountdown(
            asked.deadlineMs, [asked](qint64 remaining) { return askLine(asked, remaining); },
            askLine(asked, std::nullopt));
        row->addWidget(ask);
    }

    if (tab) {
        const QString closeText = tab->session() ? QStringLiteral("End this session") : QStringLiteral("Close tab");
        QToolButton* close = labelledIconButton(QApplication::style()->standardIcon(QStyle::SP_TitleBarCloseButton),
                                                closeText, QStringLiteral("session-tab-close"), this, 14);
        close->setAutoRaise(true);
        connect(close, &QToolButton::clicked, this, &SessionTabChip::closeRequested);
        row->addWidget(close);
    }
    setPlainToolTip(this, texts.tooltip);
    setAccessibleName(texts.label);
    setAccessibleDescription(texts.tooltip);

    const auto colours = appTheme().colors;
    // The #name selector keeps border and background to the chip itself, while the QLabel rule
    // colours the labels inside it.
    setStyleSheet(
        QStringLiteral("#%1 { border: 1px solid %2; border-radius: 16px; background: %3; } #%1 QLabel { color: %4; }")
            .arg(objectName(), cssColor(selected() ? colours->primary : colours->outlineVariant),
                 cssColor(selected() ? colours->secondaryContainer : colours->surface),
                 cssColor(selected() ? colours->onSecondaryContainer : colours->onSurface)));
    // The ask keeps its own colour.
    if (auto* ask = findChild<QLabel*>(QStringLiteral("session-tab-ask")))
        ask->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(warningColor())));
}

bool SessionTabChip::selected() const
{
    if (m_hubChip)
        return !m_shell.shownTab();
    // A closed tab reads as none, and so does shownTab() while the hub is shown. Without the check
    // for none, the chip of a closed tab would count as selected together with the hub's.
    const SessionTab* tab = m_tab.get();
    return tab && m_shell.shownTab() == tab;
}

void SessionTabChip::mouseReleaseEvent(QMouseEvent* event)
{
    // Letting go outside the chip cancels the press.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT pressed();
    QFrame::mouseReleaseEvent(event);
}

void SessionTabChip::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        Q_EMIT pressed();
        return;
    }
    QFrame::keyPressEvent(event);
}

// Lays out the parts that last; the chips come with refresh(). New session sits beside the scroll
// area and not in it, so it stays in view however far the chips are scrolled.
SessionTabs::SessionTabs(DeskShell& shell, QWidget* parent) : QFrame(parent), m_shell(shell)
{
    setObjectName(QStringLiteral("session-tabs"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(12, 8, 12, 8);
    outer->setSpacing(8);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("session-tabs-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_row = new QWidget(scroll);
    m_row->setObjectName(QStringLiteral("session-tabs-row"));
    m_chips = new QHBoxLayout(m_row);
    m_chips->setContentsMargins(0, 0, 0, 0);
    m_chips->setSpacing(8);
    scroll->setWidget(m_row);
    outer->addWidget(scroll, 1);
    m_newSession = new QPushButton(QStringLiteral("New session"), this);
    m_newSession->setObjectName(QStringLiteral("new-session"));
    m_newSession->setProperty("kind", QStringLiteral("text"));
    connect(m_newSession, &QPushButton::clicked, this, [this] { m_shell.tabs().newSessionDialog(); });
    outer->addWidget(m_newSession);
}

void SessionTabs::refresh()
{
    Desk& hub = m_shell.hub();
    while (QLayoutItem* item = m_chips->takeAt(0)) {
        // Deferred because refresh() may be reached from a signal of one of these chips, whose
        // event handler still has to finish. takeAt() hands over the layout item alone; the widget
        // belongs to m_row and needs its own release.
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    // The leading none makes the hub's chip: with open tabs A and B the loop sees none, A, B as
    // indices 0, 1, 2.
    QList<SessionTab*> chips{nullptr};
    chips << openTabs(hub);
    int index = 0;
    for (SessionTab* tab : chips) {
        auto* chip = new SessionTabChip(m_shell, tab, index++, m_row);
        TabRef target(tab);
        // The target reads as none for the hub's chip and for a closed tab alike. The separate
        // flag lets the first show the hub and makes a press on the second do nothing.
        connect(chip, &SessionTabChip::pressed, this, [this, target, hubChip = tab == nullptr] {
            if (hubChip || target)
                m_shell.showTab(target.get());
        });
        connect(chip, &SessionTabChip::closeRequested, this, [this, target] {
            if (target)
                startDetached(m_shell.tabs().closeTab(target));
        });
        m_chips->addWidget(chip);
        // Shown now, so that the row's size counts it.
        chip->show();
    }
    m_chips->addStretch(1);
    m_newSession->setIcon(addIcon(QColor::fromRgba(accent()), devicePixelRatioF()));
    m_newSession->setVisible(hub.canOpenSession());
    m_newSession->setEnabled(!m_shell.tabs().newSessionOpen());
    const auto colours = appTheme().colors;
    setStyleSheet(QStringLiteral("#session-tabs { background: %1; border-bottom: 1px solid %2; } #session-tabs-row, "
                                 "#session-tabs-scroll { background: transparent; }")
                      .arg(cssColor(colours->surfaceContainerLow), cssColor(colours->outlineVariant)));
    if (auto* scroll = findChild<QScrollArea*>(QStringLiteral("session-tabs-scroll"))) {
        scroll->viewport()->setAutoFillBackground(false);
        m_row->adjustSize();
        // Adds room for the scroll bar only when the row is wider than the area. A row 36 high and
        // 900 wide takes 36 in an area of 1000, and 36 plus the bar's height in one of 700.
        scroll->setFixedHeight(
            m_row->sizeHint().height()
            + (m_row->sizeHint().width() > scroll->width() ? scroll->horizontalScrollBar()->sizeHint().height() : 0));
    }
}

} // namespace fv
