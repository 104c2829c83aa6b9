// White space, digits and cutting texts by the unit each rule names.
#include "text/notice_text.h"
#include "text/text_rules.h"

#include "support/qt_printers.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include <limits>

namespace {

using Json = nlohmann::ordered_json;

TEST(TextRules, WhiteSpaceIsTheJavaScriptClass)
{
    for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u00A0', U'\u1680', U'\u2000', U'\u200A', U'\u2028',
                       U'\u2029', U'\u202F', U'\u205F', U'\u3000', U'\uFEFF'})
        EXPECT_TRUE(fv::isJsSpace(c)) << std::hex << unsigned(c);
    for (char32_t c : {U'a', U'\u200B', U'\u0085', U'\u180E', U'\u200D', U'_'})
        EXPECT_FALSE(fv::isJsSpace(c)) << std::hex << unsigned(c);
    EXPECT_EQ(fv::trimJs(QStringLiteral("\uFEFF\u00A0 a b \u3000")), QStringLiteral("a b"));
    EXPECT_EQ(fv::collapseJsSpace(QStringLiteral(" a \u2028\t b ")), QStringLiteral("a b"));
    EXPECT_EQ(fv::removeJsSpace(QStringLiteral(" 1 2\u00A03 ")), QStringLiteral("123"));
    EXPECT_TRUE(fv::isAsciiDigits(QStringLiteral("0123456789"), 10));
    EXPECT_FALSE(fv::isAsciiDigits(QStringLiteral("٠١٢"), 3));
}

TEST(TextRules, CutsNeverSplitACharacter)
{
    const QString smile = QString::fromUcs4(U"\U0001F600", 1);
    // 80 UTF-16 units with a surrogate pair across the 79th/80th unit.
    const QString text = QString(78, u'a') + smile + QStringLiteral("bb");
    const QString cut = fv::cutCodeUnits(text, 80);
    EXPECT_EQ(cut, QString(78, u'a') + u"…");
    EXPECT_EQ(fv::cutCodeUnits(QString(80, u'a'), 80), QString(80, u'a'));
    EXPECT_EQ(fv::cutCodePoints(smile.repeated(3), 2), smile + u"…");
    EXPECT_EQ(fv::codePointCount(smile.repeated(3) + u'x'), 4);
    EXPECT_EQ(fv::leftUtf8Bytes(QStringLiteral("aé") + smile, 6), QStringLiteral("aé"));
    EXPECT_EQ(fv::leftUtf8Bytes(QStringLiteral("aé") + smile, 7), QStringLiteral("aé") + smile);
    EXPECT_EQ(fv::utf8Length(QStringLiteral("aé€") + smile), 1 + 2 + 3 + 4);
}

TEST(TextRules, NoticeTextsAreOneBoundedLine)
{
    const QString smile = QString::fromUcs4(U"\U0001F600", 1);
    struct Case {
        const char* what;
        QString text;
        QString shown;
    };
    const Case cases[] = {
        {"plain text stays", QStringLiteral("The host did not answer"), QStringLiteral("The host did not answer")},
        {"line breaks and runs of blanks become one blank", QStringLiteral(" \nBob\r\n\tDesk ID:\u2028 999\u0085x  "),
         QStringLiteral("Bob Desk ID: 999 x")},
        {"bidirectional overrides and controls go", QStringLiteral("vm\u202E111 222 333\u0007\u2066"),
         QStringLiteral("vm111 222 333")},
        {"the limit itself is kept", QString(300, u'a'), QString(300, u'a')},
        {"one more is cut with an ellipsis", QString(301, u'a'), QString(299, u'a') + u'…'},
        {"a blank at the cut is dropped", QString(298, u'a') + QStringLiteral(" bb"), QString(298, u'a') + u'…'},
        {"a surrogate pair is never split", smile.repeated(400), smile.repeated(299) + u'…'},
        {"a huge text", QString(16 * 1024 * 1024, u'x'), QString(299, u'x') + u'…'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fv::noticeText(c.text), c.shown);
    }
    EXPECT_EQ(fv::codePointCount(fv::noticeText(smile.repeated(400))), fv::noticeTextLimit);
}

TEST(TextRules, JsonTextForms)
{
    EXPECT_EQ(fv::jsonText(Json("é")), QStringLiteral("é"));
    EXPECT_EQ(fv::jsonText(Json(123456789)), QStringLiteral("123456789"));
    EXPECT_EQ(fv::jsonText(Json(3.0)), QStringLiteral("3"));
    EXPECT_EQ(fv::jsonText(Json(2.5)), QStringLiteral("2.5"));
    EXPECT_EQ(fv::jsonText(Json(true)), QStringLiteral("true"));
    EXPECT_EQ(fv::jsonText(Json()), QString());
    EXPECT_EQ(fv::jsonText(Json::array({1, "a"})), QStringLiteral("[1,\"a\"]"));
    EXPECT_EQ(fv::jsonText(Json(std::numeric_limits<double>::infinity())), QStringLiteral("Infinity"));
}

} // namespace
