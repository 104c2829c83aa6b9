/*
 * Checks service ids, tokens and desk IDs before they are kept; ids and tokens share one scan and
 * differ only in their length limit.
 */
#include "service/service_credentials.h"

#include "text/text_rules.h"

namespace fv {

namespace {

bool visibleAscii(const QString& text, qsizetype maxLength)
{
    if (text.isEmpty() || text.size() > maxLength)
        return false;
    // The range leaves out the space (0x20) and DEL (0x7f).
    for (const QChar c : text)
        if (c.unicode() < 0x21 || c.unicode() > 0x7e)
            return false;
    return true;
}

} // namespace

bool validServiceId(const QString& text)
{
    return visibleAscii(text, maxServiceIdLength);
}

bool validServiceToken(const QString& text)
{
    return visibleAscii(text, maxServiceTokenLength);
}

bool validIssuedDeskId(const QString& text)
{
    return isAsciiDigits(text, 9);
}

} // namespace fv
