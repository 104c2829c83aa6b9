/*
 * The fingerprint is stored unbroken, and the label's text is derived from it by inserting line
 * breaks for the current width. The same line-breaking search serves both painting and size
 * negotiation, so the height reported to a layout matches what is shown. Anything that changes the
 * width, the font or the fingerprint must run the fit again.
 */
#include "ui/controls/fingerprint_label.h"

#include "ui/controls/plain_text.h"

#include <QEvent>
#include <QResizeEvent>

namespace fv {

namespace {
const QChar separator = QLatin1Char('-');
} // namespace

FingerprintLabel::FingerprintLabel(QWidget* parent) : QLabel(parent)
{
    makePlain(this);
    setWordWrap(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Layouts look at this flag in the size policy before they ask for heightForWidth.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void FingerprintLabel::setFingerprint(const QString& fingerprint)
{
    m_fingerprint = fingerprint;
    updateGeometry();
    fit();
}

QStringList FingerprintLabel::linesFor(int width) const
{
    const QStringList groups = m_fingerprint.split(separator);
    const QFontMetrics metrics = fontMetrics();
    QStringList lines;
    for (qsizetype count = 1; count <= groups.size(); ++count) {
        // `count` lines, each with the same number of groups but the last.
        const qsizetype perLine = (groups.size() + count - 1) / count;
        lines.clear();
        bool fits = true;
        for (qsizetype first = 0; first < groups.size(); first += perLine) {
            QString line = groups.mid(first, perLine).join(separator);
            if (first + perLine < groups.size())
                line += separator;
            // The trailing "-" is already part of the line and counts towards its width.
            fits = fits && metrics.horizontalAdvance(line) <= width;
            lines << line;
        }
        if (fits)
            break;
    }
    // If even single groups are too wide, the last try stands, with one group on each line.
    return lines;
}

int FingerprintLabel::textWidth(int width) const
{
    const QMargins margins = contentsMargins();
    // Must subtract the same margins that the size hints add, or a label at its hinted width would
    // break its line.
    return width - margins.left() - margins.right() - 2 * margin();
}

int FingerprintLabel::heightOf(const QStringList& lines) const
{
    const QMargins margins = contentsMargins();
    return fontMetrics().size(0, lines.join(QLatin1Char('\n'))).height() + margins.top() + margins.bottom()
        + 2 * margin();
}

int FingerprintLabel::heightForWidth(int width) const
{
    return heightOf(linesFor(textWidth(width)));
}

QSize FingerprintLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    const int extra = margins.left() + margins.right() + 2 * margin();
    return {fontMetrics().horizontalAdvance(m_fingerprint) + extra, heightOf({m_fingerprint})};
}

QSize FingerprintLabel::minimumSizeHint() const
{
    // One group a line: as narrow as the widest group with its "-".
    const QMargins margins = contentsMargins();
    int widest = 0;
    // No visible group fits into 0 pixels, so the search runs through to one group per line.
    for (const QString& line : linesFor(0))
        widest = std::max(widest, fontMetrics().horizontalAdvance(line));
    // The height is that of a single line; the extra lines are asked for through heightForWidth.
    return {widest + margins.left() + margins.right() + 2 * margin(), heightOf({m_fingerprint})};
}

void FingerprintLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    fit();
}

void FingerprintLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    // Both events can change the font metrics, and with them the breaks and the hints.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        updateGeometry();
        fit();
    }
}

void FingerprintLabel::fit()
{
    const QString shown = linesFor(textWidth(width())).join(QLatin1Char('\n'));
    // Setting the text makes QLabel update its geometry, so an unchanged text is left alone to
    // avoid needless layout passes.
    if (shown != text())
        setText(shown);
}

} // namespace fv
