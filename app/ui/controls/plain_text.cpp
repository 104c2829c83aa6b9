#include "ui/controls/plain_text.h"

#include "text/notice_text.h"

#include <QColor>
#include <QEvent>
#include <QResizeEvent>
#include <QTextDocument>

namespace fv {

namespace {
// Narrowest width a notice label asks for, in average characters.
constexpr int narrowestNotice = 12;
// Widest width a notice label asks for, in average characters.
constexpr int widestNotice = 60;
} // namespace

QLabel* plainLabel(QWidget* parent, const QString& text)
{
    auto* label = new QLabel(parent);
    makePlain(label);
    label->setText(text);
    return label;
}

QLabel* wrappedLabel(QWidget* parent, const QString& text)
{
    QLabel* label = plainLabel(parent, text);
    label->setWordWrap(true);
    return label;
}

QString colorStyle(Argb color, int pixelSize)
{
    QString style = QStringLiteral("color: %1;").arg(QColor::fromRgba(color).name(QColor::HexArgb));
    if (pixelSize > 0)
        style += QStringLiteral(" font-size: %1px;").arg(pixelSize);
    return style;
}

void makePlain(QLabel* label)
{
    label->setTextFormat(Qt::PlainText);
    // Links inside a plain text are never followed either.
    label->setOpenExternalLinks(false);
}

void showText(QLabel* label, const QString& text)
{
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

QString plainToolTip(const QString& text)
{
    const QString cut = noticeText(text);
    return Qt::mightBeRichText(cut) ? Qt::convertFromPlainText(cut, Qt::WhiteSpaceNormal) : cut;
}

void setPlainToolTip(QWidget* widget, const QString& text)
{
    widget->setToolTip(plainToolTip(text));
}

NoticeLabel::NoticeLabel(QWidget* parent) : QLabel(parent)
{
    makePlain(this);
    setWordWrap(true);
}

void NoticeLabel::setNotice(const QString& text)
{
    m_notice = noticeText(text);
    fit();
}

QSize NoticeLabel::sizeHint() const
{
    // No wider than a comfortable line, and as tall as the text is wrapped at that width (a
    // layout that does not ask for the height for its width then still shows every line).
    QSize size = QLabel::sizeHint();
    const int widest = fontMetrics().averageCharWidth() * widestNotice;
    if (size.width() > widest)
        size = QSize(widest, heightForWidth(widest));
    return size;
}

QSize NoticeLabel::minimumSizeHint() const
{
    // The same whatever the text: the window's narrowest width never depends on a notice.
    // As tall as the text is wrapped at the width the label has, for layouts (a scroll area's
    // page among them) that do not ask for the height for a width.
    QSize size = QLabel::minimumSizeHint();
    size.setWidth(fontMetrics().averageCharWidth() * narrowestNotice);
    if (width() > 0)
        size.setHeight(std::max(size.height(), heightForWidth(width())));
    return size;
}

void NoticeLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    fit();
    if (event->oldSize().width() != width())
        updateGeometry();
}

void NoticeLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fit();
}

void NoticeLabel::fit()
{
    // Word wrapping never breaks inside a word: a word wider than the label is elided instead,
    // and the whole text goes to the tooltip.
    QString shown = m_notice;
    const int room = contentsRect().width() - 2 * margin() - 2 * std::max(0, indent());
    if (room > 0) {
        QStringList words = m_notice.split(u' ');
        bool elided = false;
        for (QString& word : words) {
            if (fontMetrics().horizontalAdvance(word) > room) {
                word = fontMetrics().elidedText(word, Qt::ElideRight, room);
                elided = true;
            }
        }
        if (elided)
            shown = words.join(u' ');
    }
    if (shown != text())
        setText(shown);
    setToolTip(shown != m_notice ? plainToolTip(m_notice) : QString());
}

} // namespace fv
