// The translation lookup and its placeholders.
#include "text/i18n.h"

#include "support/qt_printers.h"

#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

namespace {

// Checks the translation functions against fixed texts. The language is process-wide state:
// setAppLanguage chooses it, and trText reads it, looks the text up and fills its placeholders.
// TearDown puts English back, which the next test may count on as its starting point. The tests of
// lookup and fillPlaceholders pass their language or values in, so they do not depend on that
// state.
class I18nTest : public ::testing::Test {
protected:
    void TearDown() override { fv::setAppLanguage(QStringLiteral("en")); }
};

// Gives the placeholders sorted and with repeats kept, so two texts compare equal when they use
// the same names equally often, in whatever order. "{b} {a} {b}" gives {a}, {b}, {b}.
QStringList placeholders(const QString& text)
{
    static const QRegularExpression word(QStringLiteral("\\{[A-Za-z0-9_]+\\}"));
    QStringList found;
    for (auto it = word.globalMatch(text); it.hasNext();)
        found << it.next().captured();
    // A translation may move a placeholder to suit its grammar; without sorting, that would count
    // as a difference.
    found.sort();
    return found;
}

TEST_F(I18nTest, LanguageTable)
{
    const auto& table = fv::languageTable();
    // ASSERT ends the test here on a wrong size, because the lines below index the table directly.
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0], std::make_pair(QStringLiteral("en"), QStringLiteral("English")));
    EXPECT_EQ(table[1], std::make_pair(QStringLiteral("hi"), QStringLiteral("हिन्दी")));
    EXPECT_TRUE(fv::isLanguageCode(QStringLiteral("hi")));
    EXPECT_FALSE(fv::isLanguageCode(QStringLiteral("HI")));
    EXPECT_FALSE(fv::isLanguageCode(QString()));
}

TEST_F(I18nTest, UnsupportedLanguageGivesEnglish)
{
    EXPECT_EQ(fv::appLanguage(), QStringLiteral("en"));
    fv::setAppLanguage(QStringLiteral("hi"));
    EXPECT_EQ(fv::appLanguage(), QStringLiteral("hi"));
    // Hindi is active at this point, so the next check shows that an unknown code switches to
    // English and does not keep the previous language.
    fv::setAppLanguage(QStringLiteral("fr"));
    EXPECT_EQ(fv::appLanguage(), QStringLiteral("en"));
    EXPECT_EQ(fv::trText(QStringLiteral("Go online")), QStringLiteral("Go online"));
}

TEST_F(I18nTest, HindiTableIsCompleteAndKeepsPlaceholders)
{
    const auto& table = fv::hindiTable();
    // The count is exact: adding or removing an entry means changing this number too.
    EXPECT_EQ(table.size(), 135u);
    QSet<QString> keys;
    for (const auto& [key, text] : table) {
        // Must come before the insert, or each key would find itself and be reported as a
        // duplicate.
        EXPECT_FALSE(keys.contains(key)) << "duplicate key " << key.toStdString();
        keys.insert(key);
        EXPECT_FALSE(text.isEmpty()) << key.toStdString();
        EXPECT_NE(text, key) << key.toStdString();
        EXPECT_EQ(placeholders(text), placeholders(key)) << key.toStdString();
    }
}

TEST_F(I18nTest, TranslatesAndFillsPlaceholders)
{
    fv::setAppLanguage(QStringLiteral("hi"));
    EXPECT_EQ(fv::trText(QStringLiteral("Go online")), QStringLiteral("ऑनलाइन जाएँ"));
    // A text missing from the table comes back unchanged, so the key doubles as the fallback.
    EXPECT_EQ(fv::trText(QStringLiteral("Not a translated text")), QStringLiteral("Not a translated text"));

    const QString key = QStringLiteral("Desk ID: {id}");
    EXPECT_EQ(fv::trText(key, {{QStringLiteral("id"), QStringLiteral("123 456 789")}}),
              QStringLiteral("डेस्क ID: 123 456 789"));
    // Without a value the placeholder stays; extra values change nothing else.
    EXPECT_EQ(fv::trText(key, {{QStringLiteral("name"), QStringLiteral("Ann")}}), QStringLiteral("डेस्क ID: {id}"));
    EXPECT_EQ(fv::trText(key), QStringLiteral("डेस्क ID: {id}"));
    // A value that looks like a placeholder is not filled again.
    EXPECT_EQ(fv::trText(QStringLiteral("{name} is recording this session"),
                         {{QStringLiteral("name"), QStringLiteral("{name}")}, {QStringLiteral("x"), 1}}),
              QStringLiteral("{name} इस सत्र को रिकॉर्ड कर रहे हैं"));

    // In English the key itself is the template, and its placeholders are still filled; the
    // integer 42 is written as plain digits.
    fv::setAppLanguage(QStringLiteral("en"));
    EXPECT_EQ(fv::trText(QStringLiteral("Answer within {time}."), {{QStringLiteral("time"), 42}}),
              QStringLiteral("Answer within 42."));
}

TEST_F(I18nTest, PlaceholderSyntax)
{
    // Names hold ASCII letters, digits and underscores. In "{{a_1}}" just the inner pair is
    // replaced, which leaves "{X}"; unclosed, empty, spaced or unknown names stay as they are.
    const QVariantMap values{{QStringLiteral("a_1"), QStringLiteral("X")}};
    const struct {
        const char* text;
        const char* filled;
    } cases[] = {
        {"{a_1}", "X"},     {"{{a_1}}", "{X}"},     {"{a_1", "{a_1"},     {"{}", "{}"},
        {"{a-1}", "{a-1}"}, {"{ a_1 }", "{ a_1 }"}, {"{a_1}{a_1}", "XX"}, {"{b}", "{b}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fv::fillPlaceholders(QString::fromUtf8(c.text), values), QString::fromUtf8(c.filled)) << c.text;
}

// Keys match character for character: a changed case, a trailing blank or a straight apostrophe in
// place of the curly one makes a different key.
TEST_F(I18nTest, LookupIsExact)
{
    EXPECT_EQ(fv::lookup(QStringLiteral("hi"), QStringLiteral("Home")), QStringLiteral("होम"));
    EXPECT_EQ(fv::lookup(QStringLiteral("hi"), QStringLiteral("home")), QStringLiteral("home"));
    EXPECT_EQ(fv::lookup(QStringLiteral("hi"), QStringLiteral("Home ")), QStringLiteral("Home "));
    EXPECT_EQ(fv::lookup(QStringLiteral("en"), QStringLiteral("Home")), QStringLiteral("Home"));
    EXPECT_EQ(fv::lookup(QStringLiteral("hi"), QStringLiteral("System follows this device’s light or dark mode.")),
              QStringLiteral("सिस्टम इस डिवाइस के हल्के या गहरे मोड का अनुसरण करता है।"));
}

} // namespace
