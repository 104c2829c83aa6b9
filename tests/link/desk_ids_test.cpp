// Desk IDs, codes and names, and the checks on clipboard and permission messages.
#include "text/desk_ids.h"
#include "text/i18n.h"
#include "session/message_checks.h"

#include "support/qt_printers.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

// Decodes UTF-8, so that the Hindi sentence, the foreign digits and the invisible characters below
// arrive as real characters and not as single bytes.
QString s(const char* text)
{
    return QString::fromUtf8(text);
}

// These are the English sentences, so comparisons with them hold only while the app language is
// English.
const QString kEnterId = QStringLiteral("Enter a nine-digit desk ID.");
const QString kOwnId = QStringLiteral("That is this desk's own ID. Enter the ID of the desk you want to connect to.");

TEST(DeskIds, TypedIdsAreCheckedAfterRemovingWhiteSpace)
{
    // After white space is removed, exactly nine ASCII digits must remain. A hyphen is not white
    // space, so "123-456-789" fails although it holds nine digits.
    const struct {
        const char* typed;
        bool ok;
    } cases[] = {
        {"123456789", true},
        {"123 456 789", true},
        {"123456789\n", true},
        {"\xC2\xA0"
         "123\xEF\xBB\xBF"
         "456\xE2\x80\x83"
         "789",
         true}, // NBSP, U+FEFF, em space
        {"123-456-789", false},
        {"12345678", false},
        {"1234567890", false},
        {"١٢٣٤٥٦٧٨٩", false},          // Arabic-Indic digits
        {"１２３４５６７８９", false}, // full-width digits
        {"12345678a", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // No own ID is passed here, so only the form of the typed ID can be at fault.
        const auto error = fv::deskIdError(s(c.typed));
        if (c.ok)
            EXPECT_EQ(error, std::nullopt) << c.typed;
        else
            EXPECT_EQ(error, kEnterId) << c.typed;
    }
}

TEST(DeskIds, OwnIdIsRefusedInAnyGrouping)
{
    // White space is ignored on both sides of the comparison: here the own ID is the grouped one,
    // in the next check the typed one.
    EXPECT_EQ(fv::deskIdError(s("123456789"), s("123 456 789")), kOwnId);
    EXPECT_EQ(fv::deskIdError(s(" 12 34 56 789 "), s("123456789")), kOwnId);
    // The same digits pass when no own ID is given, and with one given a single different digit is
    // enough to pass.
    EXPECT_EQ(fv::deskIdError(s("123456789")), std::nullopt);
    EXPECT_EQ(fv::deskIdError(s("123456780"), s("123456789")), std::nullopt);
}

TEST(DeskIds, ErrorsAreTranslated)
{
    // The language outlives this test, so it must go back to English before the end; the other
    // tests compare English sentences. EXPECT_EQ does not leave the function when it fails, so the
    // reset is still reached.
    fv::setAppLanguage(QStringLiteral("hi"));
    EXPECT_EQ(fv::deskIdError(s("12")), s("नौ अंकों की डेस्क ID दर्ज करें।"));
    fv::setAppLanguage(QStringLiteral("en"));
}

TEST(DeskIds, Formatting)
{
    EXPECT_EQ(fv::formatDeskId(Json(123456789)), s("123 456 789"));
    // The service's JSON may carry the ID as an integer, a floating-point number or text. A whole
    // double must print without a fraction or exponent to be grouped like the others.
    EXPECT_EQ(fv::formatDeskId(Json(123456789.0)), s("123 456 789"));
    EXPECT_EQ(fv::formatDeskId(Json("1 2 3 4 5 6 7 8 9")), s("123 456 789"));
    // What does not come to nine digits is shown as it came, spaces included, instead of being
    // grouped in part. Null gives an empty text.
    EXPECT_EQ(fv::formatDeskId(s("1 2 3 4")), s("1 2 3 4"));
    EXPECT_EQ(fv::formatDeskId(Json()), s(""));
    EXPECT_EQ(fv::formatDeskId(Json(12)), s("12"));
    // Normalizing only takes out white space; it does not check the length, so three digits come
    // back as they are.
    EXPECT_EQ(fv::normalizeDeskId(s(" 1\t2\n3 ")), s("123"));
}

TEST(DeskIds, Grouping)
{
    // Unlike formatDeskId, this groups any number of digits, in threes from the left of each run:
    // "1234" becomes "123 4". Characters other than digits stay in place.
    const std::vector<std::pair<QString, QString>> cases{
        {s("123456789"), s("123 456 789")},
        {s("1234"), s("123 4")},
        {s("123"), s("123")},
        {s(""), s("")},
        {s("12 3456"), s("12 345 6")}, // a run starts again after any other character
        {s("123-456789"), s("123-456 789")},
        {s("\u0661\u0662\u0663\u0664"), s("\u0661\u0662\u0663\u0664")}, // ASCII digits only
    };
    for (const auto& [id, grouped] : cases)
        EXPECT_EQ(fv::groupedDeskId(id), grouped) << id.toStdString();
}

TEST(DeskIds, Codes)
{
    EXPECT_EQ(fv::normalizeCode(s("1 2 3 4 5 6")), s("123456"));
    EXPECT_EQ(fv::normalizeCode(s("123 456\n")), s("123456"));
    // Exactly six ASCII digits must remain once white space is gone. Anything else gives no value,
    // so a caller cannot mistake a partial code for a usable one.
    for (const char* bad : {"12345", "1234567", "12345a", "١٢٣٤٥٦", ""})
        EXPECT_EQ(fv::normalizeCode(s(bad)), std::nullopt) << bad;
}

TEST(DeskIds, NameErrors)
{
    // One character, but two UTF-16 units. Eighty of them have a QString size of 160 and still
    // pass, which shows that the limit counts characters and not units.
    const QString smile = QString::fromUcs4(U"\U0001F600", 1);
    const QString oneLine = QStringLiteral("Use one line, without control characters.");
    EXPECT_EQ(fv::nameError(smile.repeated(80)), std::nullopt);
    EXPECT_EQ(fv::nameError(smile.repeated(81)), s("Use at most 80 characters."));
    // A tab is also a control character, yet a name of white space alone gets the "Enter a name."
    // error: emptiness decides first.
    EXPECT_EQ(fv::nameError(s(" \t ")), s("Enter a name."));
    EXPECT_EQ(fv::nameError(s("")), s("Enter a name."));
    // Besides tab and newline these are a bidirectional override, an isolate, a C1 control, a line
    // separator and DEL. The last literal is split because "\x7Fb" would read the b as one more
    // hex digit.
    for (const char* bad : {"a\tb", "a\nb", "a\u202Eb", "a\u2068b", "a\u0085b", "a\u2028b",
                            "a\x7F"
                            "b"})
        EXPECT_EQ(fv::nameError(s(bad)), oneLine) << bad;
    EXPECT_EQ(fv::nameError(s("Ann's desk")), std::nullopt);
}

TEST(DeskIds, DisplayNames)
{
    const QString smile = QString::fromUcs4(U"\U0001F600", 1);
    // Where nameError refuses a typed name, displayName repairs a received one: the newline is
    // removed, not replaced by a space, and the ends are trimmed. A value that is not text gives
    // an empty name.
    EXPECT_EQ(fv::displayName(Json("Ann\nLee")), s("AnnLee"));
    EXPECT_EQ(fv::displayName(Json("  Ann  ")), s("Ann"));
    EXPECT_EQ(fv::displayName(Json(42)), s(""));
    EXPECT_EQ(fv::displayName(Json()), s(""));
    // The ellipsis counts towards the limit: 81 characters become 79 and the ellipsis, 80 in all,
    // while exactly 80 stay whole.
    const QString shown = fv::displayName(smile.repeated(81));
    EXPECT_EQ(shown, smile.repeated(79) + u"…");
    EXPECT_EQ(fv::displayName(smile.repeated(80)), smile.repeated(80));
    // A right-to-left override or isolate in a name from the other desk never reaches the screen.
    EXPECT_EQ(fv::displayName(Json("Bank\u202Egnp.exe")), s("Bankgnp.exe"));
    // The isolates go but the left-to-right mark U+200E stays. As it is the last character, the
    // space before it is no longer at the end and is not trimmed.
    EXPECT_EQ(fv::displayName(Json("\u2067Eve\u2069 \u200E")), s("Eve \u200E"));
    EXPECT_EQ(fv::displayName(Json("a\u0085b\u2029c")), s("abc"));
}

TEST(MessageChecks, Clipboard)
{
    // The fields are Json so that cases can pass wrong types. Without a third argument "inReplyTo"
    // is absent; passing Json() makes it present but null, which is a different case.
    const auto message = [](Json id, Json text, std::optional<Json> reply = {}) {
        Json m = {{"v", 1}, {"type", "clipboard"}, {"id", id}, {"text", text}};
        if (reply)
            m["inReplyTo"] = *reply;
        return m;
    };
    EXPECT_TRUE(fv::validClipboard(message("c1", "hello")));
    // The longest text allowed is 16,384 bytes. An empty "inReplyTo" passes, although an empty
    // "id" is refused below.
    EXPECT_TRUE(fv::validClipboard(message("c1", std::string(16384, 'x'), "")));
    // An id may have 128 characters, the text may be empty, and a null "inReplyTo" is accepted
    // like an absent one.
    EXPECT_TRUE(fv::validClipboard(message(std::string(128, 'i'), "", Json())));
    EXPECT_FALSE(fv::validClipboard(message("", "hello")));
    EXPECT_FALSE(fv::validClipboard(message(std::string(129, 'i'), "hello")));
    EXPECT_FALSE(fv::validClipboard(message("c1", std::string(16385, 'x'))));
    // 5462 three-byte characters are 16,386 bytes though only 5462 code units.
    EXPECT_FALSE(fv::validClipboard(message("c1", QString(5462, QChar(0x20AC)).toStdString())));
    EXPECT_FALSE(fv::validClipboard(message("c1", "hello", 5)));
    EXPECT_FALSE(fv::validClipboard(message("c1", "hello", std::string(129, 'r'))));
    EXPECT_FALSE(fv::validClipboard(message(7, "hello")));
    EXPECT_FALSE(fv::validClipboard(message("c1", Json())));
    EXPECT_FALSE(fv::validClipboard(Json::array()));
}

TEST(MessageChecks, ClipboardDirection)
{
    // The last two arguments tell whether this side is the host and whether it is sending. Each
    // capability therefore allows two of the four combinations, the two ends of one direction.
    const QStringList read{QStringLiteral("clipboard.read")};
    const QStringList write{QStringLiteral("clipboard.write")};
    // host sends / controller receives: read; controller sends / host receives: write.
    EXPECT_TRUE(fv::clipboardAllowed(read, true, true, true));
    EXPECT_TRUE(fv::clipboardAllowed(read, true, false, false));
    EXPECT_FALSE(fv::clipboardAllowed(read, true, false, true));
    EXPECT_TRUE(fv::clipboardAllowed(write, true, false, true));
    EXPECT_TRUE(fv::clipboardAllowed(write, true, true, false));
    EXPECT_FALSE(fv::clipboardAllowed(write, true, true, true));
    // With the second argument false, holding both capabilities does not help.
    EXPECT_FALSE(fv::clipboardAllowed(read + write, false, true, true));
}

TEST(MessageChecks, PermissionHint)
{
    const auto hint = [](Json epoch, Json caps) {
        return Json{{"v", 1}, {"type", "permission"}, {"permissionEpoch", epoch}, {"capabilities", caps}};
    };
    const Json two = Json::array({"chat", "screen.view"});
    EXPECT_TRUE(fv::validPermissionHint(hint(0, two)));
    // An epoch written as 3.0 is still a whole number and passes; 2.5, a negative number and the
    // text "3" do not.
    EXPECT_TRUE(fv::validPermissionHint(hint(3.0, two)));
    EXPECT_TRUE(fv::validPermissionHint(hint(3, Json::array())));
    EXPECT_FALSE(fv::validPermissionHint(hint(-1, two)));
    EXPECT_FALSE(fv::validPermissionHint(hint(2.5, two)));
    EXPECT_FALSE(fv::validPermissionHint(hint("3", two)));
    EXPECT_FALSE(fv::validPermissionHint(hint(Json(), two)));
    // The nine names are distinct and short, so only their number can be the reason for the
    // refusal.
    Json nine = Json::array();
    for (int i = 0; i < 9; ++i)
        nine.push_back("cap" + std::to_string(i));
    EXPECT_FALSE(fv::validPermissionHint(hint(1, nine)));
    EXPECT_FALSE(fv::validPermissionHint(hint(1, Json::array({""}))));
    // A capability name may have 1 to 64 characters. Unknown names are fine in this check, which
    // looks at the form only.
    EXPECT_FALSE(fv::validPermissionHint(hint(1, Json::array({std::string(65, 'c')}))));
    EXPECT_TRUE(fv::validPermissionHint(hint(1, Json::array({std::string(64, 'c')}))));
    EXPECT_FALSE(fv::validPermissionHint(hint(1, Json::array({1}))));
    EXPECT_FALSE(fv::validPermissionHint(hint(1, "chat")));
    // Starts from a valid hint and spoils one field, so the refusal can only come from the
    // version; the next case does the same with the type.
    Json wrongVersion = hint(1, two);
    wrongVersion["v"] = 2;
    EXPECT_FALSE(fv::validPermissionHint(wrongVersion));
    Json wrongType = hint(1, two);
    wrongType["type"] = "permissions";
    EXPECT_FALSE(fv::validPermissionHint(wrongType));
    EXPECT_FALSE(fv::validPermissionHint(Json("permission")));
}

} // namespace
