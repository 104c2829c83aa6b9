/*
 * Checks how a name offered by the other side becomes one that can be stored, and which names
 * count as programs. A name is first reduced to its last path part, cleaned and shortened; a
 * number can then be put in if the name is taken. The two steps depend on each other: the
 * shortening leaves enough bytes for the largest number.
 */
#include "session/files/file_names.h"
#include "text/text_rules.h"

#include "text_stream.h"

#include <gtest/gtest.h>

using namespace fv;
using namespace fv::files;

// Both kinds of slash separate parts, and control, invisible and unpaired surrogate characters are
// dropped. When nothing remains, the name is "download". The names "." and ".." come through
// unchanged, so the code that writes the file has to refuse them.
TEST(SafeFileName, KeepsOneHarmlessLastPart)
{
    const struct {
        QString offered;
        QString expected;
    } cases[] = {
        {QStringLiteral("../../x"), QStringLiteral("x")},
        {QStringLiteral("a\\b\\c.txt"), QStringLiteral("c.txt")},
        {QStringLiteral("/etc/passwd"), QStringLiteral("passwd")},
        {QStringLiteral("folder/"), QStringLiteral("download")},
        {QStringLiteral("   "), QStringLiteral("download")},
        {QString(), QStringLiteral("download")},
        {QStringLiteral("  report.pdf \u00A0"), QStringLiteral("report.pdf")},
        {QStringLiteral("tab\there\r\n.txt"), QStringLiteral("tabhere.txt")},
        {QStringLiteral("in\u202Evisible\u200Bname\u2028.txt"), QStringLiteral("invisiblename.txt")},
        {QStringLiteral("\uFEFFbom.txt"), QStringLiteral("bom.txt")},
        {QString(QChar(0xD800)) + QStringLiteral("lone.txt"), QStringLiteral("lone.txt")},
        {QStringLiteral("."), QStringLiteral(".")},
        {QStringLiteral("x/.."), QStringLiteral("..")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(safeFileName(c.offered), c.expected) << c.offered;
}

// Lengths count in UTF-8 bytes, up to 249, and a character is kept whole or dropped. An é takes 2
// bytes, so 124 fit; a smile takes 4, so 61 of them and ".png" make 248. Only the last extension
// is kept: 246 letters and ".gz" make 249.
TEST(SafeFileName, LongNamesLeaveRoomForANumberAndKeepTheExtension)
{
    const QString e = QStringLiteral("é");
    const QString smile = QStringLiteral("😀");
    const QString a = QStringLiteral("a");
    const struct {
        QString offered;
        QString expected;
    } cases[] = {
        {e.repeated(300), e.repeated(124)},                                                          // 248 of 249 bytes
        {e.repeated(300) + QStringLiteral(".txt"), e.repeated(122) + QStringLiteral(".txt")},        // 244 + 4
        {smile.repeated(100) + QStringLiteral(".png"), smile.repeated(61) + QStringLiteral(".png")}, // never split
        {a.repeated(400) + QStringLiteral(".tar.gz"), a.repeated(246) + QStringLiteral(".gz")},
        {QStringLiteral("x.") + a.repeated(300), QStringLiteral("x.") + a.repeated(247)}, // no room for the extension
        {a.repeated(249), a.repeated(249)},
    };
    for (const auto& c : cases) {
        const QString name = safeFileName(c.offered);
        EXPECT_EQ(name, c.expected) << c.offered;
        // The largest number adds " (999)", 6 bytes, and the result must still fit the limit for a
        // name.
        EXPECT_LE(utf8Length(numberedName(name, 999)), maxNameBytes);
    }
}

// Trailing dots and spaces don't hide an extension, so "run.sh. . " counts as a program. A bare
// "exe" has no dot and doesn't, while ".sh" does.
TEST(ProgramFile, GoesByTheLastExtensionInAnyCase)
{
    const struct {
        const char16_t* name;
        bool program;
    } cases[] = {
        {u"setup.EXE", true},   {u"run.sh. . ", true}, {u".sh", true},    {u"tool.library-ms", true},
        {u"app.desktop", true}, {u"a.tar.gz", false},  {u"name.", false}, {u"name", false},
        {u"exe", false},        {u"photo.png", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(programFile(QString::fromUtf16(c.name)), c.program) << QString::fromUtf16(c.name);
}

// A leading dot doesn't start an extension, so ".bashrc" gets its number at the end. A trailing
// dot does count, and the number goes before it.
TEST(NumberedName, NumbersBeforeTheLastExtension)
{
    const struct {
        const char16_t* name;
        int number;
        const char16_t* expected;
    } cases[] = {
        {u"a.txt", 1, u"a (1).txt"},     {u"a.tar.gz", 2, u"a.tar (2).gz"},   {u".bashrc", 1, u".bashrc (1)"},
        {u"notes", 999, u"notes (999)"}, {u"trailing.", 3, u"trailing (3)."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(numberedName(QString::fromUtf16(c.name), c.number), QString::fromUtf16(c.expected));
}
