/*
 * Appends chat messages through a TranscriptWriter and reads the files back from a temporary
 * folder, then checks the helpers that clean names, lines and capture file names. The fixture
 * holds the folder, a writer aimed at a subfolder that append() has to create, and a fixed UTC
 * zone, so paths and times compare literally. Sessions map to files by session ID, and fileOf()
 * gives the path once a message has been written. The cap tests fill a file to its limit first,
 * because the closing line appears with the message that goes past it.
 */
#include "session/files/file_store.h"
#include "session/files/transcript.h"
#include "text/zone.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include "text_stream.h"

#include <gtest/gtest.h>

using namespace fv;
using namespace fv::files;

namespace {

// The seconds matter for file names (18-02-59), while the header shows 6:02 PM and messages, sent
// 60 s later, show 6:03 PM.
const QDateTime start(QDate(2026, 12, 15), QTime(18, 2, 59), Qt::UTC);

class Transcripts : public ::testing::Test {
protected:
    void SetUp() override { setTimeZone(QStringLiteral("UTC")); }
    // The zone outlives a test, so it goes back to automatic for the tests that follow.
    void TearDown() override { setTimeZone(QStringLiteral("auto")); }

    // Declared before the writer, whose initializer reads its path.
    QTemporaryDir dir;
    TranscriptWriter writer{dir.path() + QStringLiteral("/chats")};

    // Sessions made here share one peer and one start time, so their file names collide unless the
    // writer tells them apart.
    TranscriptMessage message(const QString& session, const QString& text, bool own = false) const
    {
        return {session, QStringLiteral("Ana"), QStringLiteral("123 456 789"), start, start.addSecs(60), own, text};
    }
    // Gives "<missing>" for a file that can't be opened, so that an absent file is not mistaken
    // for an empty one.
    static QString contentOf(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<missing>");
    }
};

} // namespace

TEST_F(Transcripts, WritesHeaderAndIndentedLines)
{
    // "\r\n" counts as one break, and the empty line still gets its four-space indent, so only a
    // message's first line starts at the margin.
    writer.append(message(QStringLiteral("s1"), QStringLiteral("a\r\nb\n\nc")));
    // The longer run of spaces shrinks to one; the run of eight stays.
    writer.append(message(QStringLiteral("s1"), QStringLiteral("x            y        z"), true));
    const QString path = writer.fileOf(QStringLiteral("s1"));
    EXPECT_EQ(path, dir.path() + QStringLiteral("/chats/Farolivent Ana 2026-12-15 18-02-59.txt"));
    EXPECT_EQ(contentOf(path),
              QStringLiteral("Session with Ana (123 456 789) \u00B7 12/15/2026, 6:02 PM\n"
                             "[12/15/2026, 6:03 PM] [peer: Ana] a\n"
                             "    b\n"
                             "    \n"
                             "    c\n"
                             "[12/15/2026, 6:03 PM] [me] x y        z\n"));
}

TEST_F(Transcripts, SamePeerTwiceInASecondGetsANumberAndANamelessPeerIsTheOtherDesk)
{
    writer.append(message(QStringLiteral("s1"), QStringLiteral("one")));
    // Same peer and same start second as s1, so the name is taken and this file gets " (2)".
    writer.append(message(QStringLiteral("s2"), QStringLiteral("two")));
    EXPECT_EQ(writer.fileOf(QStringLiteral("s2")),
              dir.path() + QStringLiteral("/chats/Farolivent Ana 2026-12-15 18-02-59 (2).txt"));

    TranscriptMessage hidden = message(QStringLiteral("s3"), QStringLiteral("hi"));
    // Brackets, control characters and direction marks are dropped, which leaves neither a name
    // nor an ID. The header then leaves out the parentheses too.
    hidden.peerName = QStringLiteral("[\u0007]\u202E");
    hidden.peerDeskId = QStringLiteral("\u0001");
    writer.append(hidden);
    EXPECT_EQ(contentOf(writer.fileOf(QStringLiteral("s3"))),
              QStringLiteral("Session with the other desk \u00B7 12/15/2026, 6:02 PM\n[12/15/2026, 6:03 PM] [peer: the "
                             "other desk] hi\n"));
}

TEST_F(Transcripts, StopsWithOneClosingLineAtTheMessageCap)
{
    // Exactly messageCap messages still fit; the next one goes over.
    for (int i = 0; i < TranscriptWriter::messageCap; ++i)
        writer.append(message(QStringLiteral("s1"), QStringLiteral("m")));
    const QString path = writer.fileOf(QStringLiteral("s1"));
    const qint64 full = QFileInfo(path).size();
    EXPECT_FALSE(writer.overCap(QStringLiteral("s1")));
    writer.append(message(QStringLiteral("s1"), QStringLiteral("5001st")));
    EXPECT_TRUE(writer.overCap(QStringLiteral("s1")));
    // Past the cap nothing more is written: the size below has grown by one closing line, not two.
    writer.append(message(QStringLiteral("s1"), QStringLiteral("5002nd")));
    const QString text = contentOf(path);
    EXPECT_EQ(QFileInfo(path).size(), full + TranscriptWriter::closingLine().toUtf8().size());
    EXPECT_TRUE(text.endsWith(QStringLiteral("] [peer: Ana] m\n") + TranscriptWriter::closingLine()));
}

TEST_F(Transcripts, ABlockPastTheByteCapBecomesTheClosingLine)
{
    writer.append(message(QStringLiteral("s1"), QStringLiteral("small")));
    // The text alone has byteCap characters, so the block can't fit beside what is already there.
    // It is replaced whole, not cut.
    writer.append(message(QStringLiteral("s1"), QString(int(TranscriptWriter::byteCap), u'x')));
    EXPECT_TRUE(writer.overCap(QStringLiteral("s1")));
    EXPECT_TRUE(contentOf(writer.fileOf(QStringLiteral("s1")))
                    .endsWith(QStringLiteral("] [peer: Ana] small\n") + TranscriptWriter::closingLine()));
}

TEST_F(Transcripts, AFolderThatCannotBeMadeFailsAndTheNextMessageTriesAgain)
{
    QFile(dir.path() + QStringLiteral("/chats")).open(QIODevice::WriteOnly); // a file where the folder goes
    EXPECT_THROW(writer.append(message(QStringLiteral("s1"), QStringLiteral("lost"))), FileSystemError);
    // A failed append leaves no path behind, so the next message starts the file afresh.
    EXPECT_TRUE(writer.fileOf(QStringLiteral("s1")).isEmpty());
    QFile::remove(dir.path() + QStringLiteral("/chats"));
    writer.append(message(QStringLiteral("s1"), QStringLiteral("kept")));
    EXPECT_TRUE(contentOf(writer.fileOf(QStringLiteral("s1"))).endsWith(QStringLiteral("] [peer: Ana] kept\n")));
}

TEST(TranscriptText, CleansNamesLinesAndCaptureLabels)
{
    setTimeZone(QStringLiteral("UTC"));
    // With 55 letters and five dots ahead of the b's, the cut must fall by character 60, and the
    // dots left at the end go as well.
    const QString dots = QString(55, u'a') + QStringLiteral(".....") + QString(10, u'b');
    // Names stop at 80 characters. A run of nine blanks, tabs and wide spaces included, becomes
    // one space, while eight plain spaces stay. The kind picks the ending (.png, .webm, .txt), and
    // a label of forbidden characters alone vanishes together with its space.
    const struct {
        QString actual;
        QString expected;
    } cases[] = {
        {transcriptName(QStringLiteral(" [Ana]\n\u2028Bo ")), QStringLiteral("Ana Bo")},
        {transcriptName(QString(100, u'n')), QString(80, u'n')},
        {transcriptLine(QStringLiteral("a\tb\u0001c\u202Ed")), QStringLiteral("a\tb\uFFFDc\uFFFDd")},
        {transcriptLine(QStringLiteral("a \t\u00A0\u3000     b")), QStringLiteral("a b")},
        {transcriptLine(QStringLiteral("a        b")), QStringLiteral("a        b")},
        {captureFileName(QStringLiteral("screenshot"), dots, start),
         QStringLiteral("Farolivent ") + QString(55, u'a') + QStringLiteral(" 2026-12-15 18-02-59.png")},
        {captureFileName(QStringLiteral("recording"), QStringLiteral("<>:\"/\\|?*"), start),
         QStringLiteral("Farolivent 2026-12-15 18-02-59.webm")},
        {captureFileName(QStringLiteral("chat"), QStringLiteral("  a   b  "), start),
         QStringLiteral("Farolivent a b 2026-12-15 18-02-59.txt")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected);
    setTimeZone(QStringLiteral("auto"));
}
