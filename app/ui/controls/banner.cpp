/*
 * Lays out a notice strip from a BannerSpec: icon, text, buttons and optional extra lines. The
 * buttons sit beside the text or, when space is short, on a second line below it. The constructor
 * collects them in m_buttons, and place(), run at construction and on each resize, moves the whole
 * set between the two layouts. The background and a bottom border line are painted by the widget
 * itself.
 */
#include "ui/controls/banner.h"

#include "theme/palette.h"
#include "ui/controls/flow_layout.h"
#include "ui/controls/icon_button.h"
#include "ui/controls/plain_text.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace fv {

Banner::Banner(BannerSpec spec, QWidget* parent) : QWidget(parent), m_spec(std::move(spec))
{
    setAutoFillBackground(false);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 6, 4, 6);
    column->setSpacing(0);

    auto* row = new QHBoxLayout();
    row->setSpacing(0);
    m_icon = plainLabel(this);
    m_icon->setFixedSize(20, 20);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    row->addSpacing(12);
    m_text = new NoticeLabel(this);
    m_text->setNotice(m_spec.text);
    m_text->setObjectName(m_spec.textKey);
    row->addWidget(m_text, 1);
    m_firstButtons = new QHBoxLayout();
    m_firstButtons->setSpacing(4);
    row->addLayout(m_firstButtons);
    column->addLayout(row);

    m_secondLine = new QWidget(this);
    m_secondButtons = new FlowLayout(m_secondLine, 4);
    m_secondButtons->setAlignment(Qt::AlignRight);
    m_secondLine->hide();
    column->addWidget(m_secondLine);

    for (QAbstractButton* action : m_spec.actions) {
        // The banner becomes the parent of the action buttons handed in and so deletes them with
        // itself.
        action->setParent(this);
        m_buttons << action;
    }
    if (m_spec.onDismiss) {
        QAbstractButton* dismiss = nullptr;
        if (m_spec.dismissLabel) {
            auto* button = new QPushButton(*m_spec.dismissLabel, this);
            button->setProperty("kind", QStringLiteral("text"));
            button->setObjectName(m_spec.dismissKey);
            dismiss = button;
        } else {
            dismiss = labelledIconButton(QApplication::style()->standardIcon(QStyle::SP_TitleBarCloseButton),
                                         QStringLiteral("Dismiss"), m_spec.dismissKey, this, 18);
        }
        connect(dismiss, &QAbstractButton::clicked, this, [this] { m_spec.onDismiss(); });
        // Appended after the actions, so dismiss stays last in whichever line the buttons are.
        m_buttons << dismiss;
    }
    for (QAbstractButton* button : m_buttons)
        m_firstButtons->addWidget(button);

    if (!m_spec.extraLines.isEmpty()) {
        auto* extra = new QVBoxLayout();
        extra->setContentsMargins(32, 0, 12, 4);
        extra->setSpacing(0);
        for (QWidget* line : m_spec.extraLines) {
            line->setParent(this);
            extra->addWidget(line);
        }
        column->addLayout(extra);
    }
    paintIcon();
    place(width());
}

bool Banner::buttonsMoveDown(int width, int actions, bool dismiss, bool dismissLabel)
{
    const int buttons = actions + (dismiss ? 1 : 0);
    // Two actions, or a dismiss button with a text label, move down below 560: at 559 they do, at
    // 560 they stay. Four or more buttons, such as three actions and a dismiss, already move below
    // 1000.
    return (width < 560 && (actions >= 2 || (dismiss && dismissLabel))) || (buttons >= 4 && width < 1000);
}

void Banner::setText(const QString& text)
{
    m_text->setNotice(text);
}

void Banner::place(int width)
{
    const bool second = buttonsMoveDown(width, int(m_spec.actions.size()), bool(m_spec.onDismiss),
                                        m_spec.dismissLabel.has_value());
    // Resizes that do not change the line leave the layouts alone, provided that every button is
    // already in one of them.
    if (second == m_second && (m_firstButtons->count() + m_secondButtons->count()) == m_buttons.size())
        return;
    m_second = second;
    // Each button is taken out of both layouts first, so it is never held by two; going through
    // m_buttons in order keeps their sequence.
    for (QAbstractButton* button : m_buttons) {
        m_firstButtons->removeWidget(button);
        m_secondButtons->removeWidget(button);
        if (second)
            m_secondButtons->addWidget(button);
        else
            m_firstButtons->addWidget(button);
    }
    // Hidden when unused, so that the empty line takes no height in the column.
    m_secondLine->setVisible(second && !m_buttons.isEmpty());
}

void Banner::paintIcon()
{
    const qreal dpr = devicePixelRatioF();
    QPixmap pixmap = m_spec.icon.pixmap(QSize(20, 20), dpr);
    // SourceIn keeps the icon's alpha and replaces its colour, which tints the shape alone.
    // Without a valid colour the icon keeps its own, and a null pixmap is skipped because it
    // cannot be painted on.
    if (!pixmap.isNull() && m_spec.iconColor.isValid()) {
        QPainter painter(&pixmap);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), m_spec.iconColor);
    }
    m_icon->setPixmap(pixmap);
}

void Banner::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place(width());
}

void Banner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_spec.background);
    painter.fillRect(QRect(0, height() - 1, width(), 1), QColor::fromRgba(surfaceBorder()));
}

} // namespace fv
