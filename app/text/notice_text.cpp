/*
 * Builds the shown line in a single pass, holding white space back as a pending blank until
 * another visible character follows. That is why blanks at the ends vanish and trailing white
 * space alone causes no ellipsis.
 */
#include "text/notice_text.h"

#include "text/text_rules.h"

namespace fv {

QString noticeText(const QString& text, qsizetype limit)
{
    QString out;
    qsizetype points = 0;
    bool blank = false;
    bool more = false;
    for (qsizetype i = 0; i < text.size();) {
        const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(text[i], text[i + 1]) : text[i].unicode();
        const qsizetype units = pair ? 2 : 1;
        const qsizetype at = i;
        i += units;
        if (isJsSpace(c) || c == 0x85) {
            blank = !out.isEmpty();
            continue;
        }
        if (isHiddenControl(c))
            continue;
        // A pending blank needs a place too: with limit 5, "abcd e" stops at "e" and becomes
        // "abcd…".
        if (points + (blank ? 1 : 0) >= limit) {
            more = true;
            break;
        }
        if (blank) {
            out += u' ';
            ++points;
            blank = false;
        }
        out += QStringView(text).mid(at, units);
        ++points;
    }
    if (!more)
        return out;
    // Something was left out: the last code point makes room for the ellipsis.
    return trimJs(leftCodePoints(out, limit - 1)) + u'…';
}

} // namespace fv
