/*
 * Builds a scrollable page with a title, a subtitle and an empty body layout below them, in a
 * centred column of limited width. The constructor lays out the widgets and then calls
 * `retranslate`, which fills in the texts and can be called again later. `panel` is a separate
 * helper that wraps a widget in a card.
 */
#include "ui/shell/page_frame.h"

#include "text/i18n.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "ui/controls/plain_text.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace fv {

PageFrame::PageFrame(QString title, QString subtitle, QWidget* parent)
    : QScrollArea(parent), m_title(std::move(title)), m_subtitle(std::move(subtitle))
{
    setObjectName(QStringLiteral("page-frame"));
    // The key uses the title as passed in, before translation, so it stays the same when the
    // language changes.
    setProperty("scrollKey", QString(QStringLiteral("page:") + m_title));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);

    auto* outer = new QWidget(this);
    outer->setObjectName(QStringLiteral("page-surface"));
    auto* row = new QHBoxLayout(outer);
    row->setContentsMargins(28, 28, 28, 28);
    auto* column = new QWidget(outer);
    // The column takes the width up to this limit, then the side stretches share the rest. At 1400
    // wide, the margins leave 1344, so 264 remain, 132 on each side.
    column->setMaximumWidth(1080);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addStretch(0);
    row->addWidget(column, 1);
    row->addStretch(0);

    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_titleLabel = plainLabel(column);
    m_titleLabel->setObjectName(QStringLiteral("page-title"));
    m_titleLabel->setWordWrap(true);
    QFont font = m_titleLabel->font();
    font.setPixelSize(30);
    font.setBold(true);
    m_titleLabel->setFont(font);
    m_subtitleLabel = plainLabel(column);
    m_subtitleLabel->setObjectName(QStringLiteral("page-subtitle"));
    m_subtitleLabel->setWordWrap(true);
    layout->addWidget(m_titleLabel);
    layout->addSpacing(8);
    layout->addWidget(m_subtitleLabel);
    layout->addSpacing(28);
    m_body = new QVBoxLayout();
    m_body->setSpacing(0);
    layout->addLayout(m_body);
    // Takes up spare height, so a short page stays at the top.
    layout->addStretch(1);
    setWidget(outer);
    retranslate();
}

// Translates again from the kept source strings and reads the muted colour anew, so one call
// covers both a language and a palette change.
void PageFrame::retranslate()
{
    m_titleLabel->setText(trText(m_title));
    m_subtitleLabel->setText(trText(m_subtitle));
    m_subtitleLabel->setStyleSheet(QStringLiteral("color: %1; line-height: 150%;").arg(cssColor(muted())));
}

QWidget* PageFrame::panel(QWidget* child, QWidget* parent)
{
    // The holder, not the card, is returned: its bottom margin forms the gap between stacked
    // panels, as the body layout has no spacing.
    auto* holder = new QWidget(parent);
    auto* outer = new QVBoxLayout(holder);
    outer->setContentsMargins(0, 0, 0, 20);
    auto* card = new QFrame(holder);
    card->setObjectName(QStringLiteral("panel"));
    card->setProperty("card", true);
    auto* inner = new QVBoxLayout(card);
    inner->setContentsMargins(24, 24, 24, 24);
    child->setParent(card);
    inner->addWidget(child);
    outer->addWidget(card);
    return holder;
}

} // namespace fv
