/*
 * Checks typed desk IDs, codes and names, and prepares IDs and names for display. IDs and codes
 * lose their white space before the digit check, so "123 456 789" and "123456789" are the same ID.
 * A typed name is judged as it stands, while a received one is cleaned instead of refused.
 */
#include "text/desk_ids.h"

#include "text/i18n.h"
#include "text/text_rules.h"

#include <nlohmann/json.hpp>

namespace fv {

QString normalizeDeskId(const QString& text)
{
    return removeJsSpace(text);
}

std::optional<QString> deskIdError(const QString& text, const QString& ownId)
{
    const QString id = normalizeDeskId(text);
    if (!isAsciiDigits(id, 9))
        return trText(QStringLiteral("Enter a nine-digit desk ID."));
    // Both sides are normalized, so an own ID passed in groups still matches.
    if (!ownId.isEmpty() && id == normalizeDeskId(ownId))
        return trText(QStringLiteral("That is this desk's own ID. Enter the ID of the desk you want to connect to."));
    return std::nullopt;
}

QString groupedDeskId(const QString& id)
{
    const auto isDigit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    QString out;
    int run = 0;
    for (qsizetype i = 0; i < id.size(); ++i) {
        out += id.at(i);
        run = isDigit(id.at(i)) ? run + 1 : 0;
        // The count restarts after each group and the space waits for another digit: "1234567"
        // becomes "123 456 7", and "123" gets no trailing space.
        if (run == 3) {
            run = 0;
            if (i + 1 < id.size() && isDigit(id.at(i + 1)))
                out += u' ';
        }
    }
    return out;
}

QString formatDeskId(const QString& text)
{
    const QString digits = removeJsSpace(text);
    return isAsciiDigits(digits, 9) ? groupedDeskId(digits) : text;
}

QString formatDeskId(const nlohmann::ordered_json& value)
{
    if (value.is_null())
        return {};
    return formatDeskId(jsonText(value));
}

std::optional<QString> normalizeCode(const QString& text)
{
    const QString code = removeJsSpace(text);
    if (!isAsciiDigits(code, 6))
        return std::nullopt;
    return code;
}

std::optional<QString> nameError(const QString& name)
{
    if (trimJs(name).isEmpty())
        return QStringLiteral("Enter a name.");
    // Counts the untrimmed name, so spaces around it use up the limit too.
    if (codePointCount(name) > 80)
        return QStringLiteral("Use at most 80 characters.");
    for (QChar c : name) {
        if (isHiddenControl(c.unicode()))
            return QStringLiteral("Use one line, without control characters.");
    }
    return std::nullopt;
}

QString displayName(const QString& text)
{
    // Controls go before the trim, which then also reaches spaces that stood behind them; the cut
    // is last, so the limit applies to what is shown.
    return cutCodePoints(trimJs(removeHiddenControls(text)), 80);
}

QString displayName(const nlohmann::ordered_json& value)
{
    if (!value.is_string())
        return {};
    return displayName(jsonText(value));
}

} // namespace fv
