/*
 * Checks the user-facing wording of file transfers and the sizes and percentages inside it. Each
 * test is a table of inputs with the exact result expected, walked by one loop, so a change of
 * wording means editing the matching row. The expectations are non-fatal: a wrong row is reported
 * and the later rows still run. Error codes are passed in as plain values, so no real disk failure
 * is needed.
 */
#include "session/files/file_texts.h"

#include "text_stream.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace fv::files;

namespace {
// The padding matters: the expected texts begin with a bare "Ana", so peerWords has to trim the
// name. Without a name the texts speak of "the other device".
const PeerWords ana = peerWords(QStringLiteral("  Ana "));
const PeerWords nobody = peerWords(std::nullopt);
} // namespace

// The quoted folder is the last directory of the path: /home/u/Downloads/a.txt gives "Downloads",
// and the doubled slashes of //d//a.txt still give "d". A bare a.txt has no directory, so the text
// says "there". EACCES and EPERM share one reason, while ENOTDIR gets the general one.
TEST(FileTexts, SaveFailureNamesTheFolderAndTheReason)
{
    const QString tail = QStringLiteral("Choose another folder.");
    const struct {
        int error;
        QString path;
        QString expected;
    } cases[] = {
        {EACCES, QStringLiteral("/home/u/Downloads/a.txt"),
         QStringLiteral("Could not save a.txt in \u201CDownloads\u201D: permission denied. ") + tail},
        {EPERM, QStringLiteral("/x/a.txt"),
         QStringLiteral("Could not save a.txt in \u201Cx\u201D: permission denied. ") + tail},
        {ENOSPC, QStringLiteral("//d//a.txt"),
         QStringLiteral("Could not save a.txt in \u201Cd\u201D: the disk is full. ") + tail},
        {EROFS, QStringLiteral("a.txt"), QStringLiteral("Could not save a.txt there: the disk is read-only. ") + tail},
        {ENOENT, QStringLiteral("/gone/a.txt"),
         QStringLiteral("Could not save a.txt in \u201Cgone\u201D: that folder no longer exists. ") + tail},
        {ENOTDIR, QStringLiteral("/D/Farolivent/a.txt"),
         QStringLiteral("Could not save a.txt in \u201CFarolivent\u201D: the file could not be written. ") + tail},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fileSaveMessage(c.error, QStringLiteral("a.txt"), c.path, tail), c.expected);
}

// An unknown refusal code such as "whatever" reads as a plain decline. Failure texts are
// recognised by a phrase inside them, whatever its case, and a missing one falls back to "could
// not save the file".
TEST(FileTexts, SenderTextsForEachReplyAndPeer)
{
    // The calls run while the table is built, so the loop only compares. A dropped queue's status
    // is trimmed and gets a full stop only if it lacks one; a blank status leaves just the count.
    const struct {
        QString actual;
        QString expected;
    } cases[] = {
        {fileRefusedMessage(QStringLiteral("busy"), ana),
         QStringLiteral("Ana is busy with another transfer. Try again when it finishes.")},
        {fileRefusedMessage(QStringLiteral("too_large"), nobody),
         QStringLiteral("The file is too large for the other device.")},
        {fileRefusedMessage(QStringLiteral("not_allowed"), ana),
         QStringLiteral("File transfers to Ana aren't allowed.")},
        {fileRefusedMessage(QStringLiteral("failed"), nobody),
         QStringLiteral("The other device could not save the file.")},
        {fileRefusedMessage(QStringLiteral("whatever"), ana), QStringLiteral("Ana declined the file.")},
        {fileFailedMessage(QStringLiteral("File NOT SAVED"), ana), QStringLiteral("Delivered, not saved")},
        {fileFailedMessage(QStringLiteral("Integrity mismatch"), ana),
         QStringLiteral("Ana received a damaged copy and discarded it. Send it again.")},
        {fileFailedMessage(QStringLiteral("bad Checksum"), nobody),
         QStringLiteral("The other device received a damaged copy and discarded it. Send it again.")},
        {fileFailedMessage(std::nullopt, ana), QStringLiteral("Ana could not save the file.")},
        {fileReadMessage(ENOENT, QStringLiteral("a")), QStringLiteral("a no longer exists. Choose the file again.")},
        {fileReadMessage(EPERM, QStringLiteral("a")), QStringLiteral("Farolivent can't read a: permission denied.")},
        {fileReadMessage(EIO, QStringLiteral("a")), QStringLiteral("Farolivent can't read a.")},
        {stayedBusyText(ana, 1), QStringLiteral("Ana stayed busy. 1 file was not sent.")},
        {queuedFilesText(3), QStringLiteral("3 more files waiting")},
        {droppedQueueStatus(QStringLiteral("Transfer cancelled  "), 3),
         QStringLiteral("Transfer cancelled. 3 files were not sent.")},
        {droppedQueueStatus(QStringLiteral("Done."), 1), QStringLiteral("Done. 1 file was not sent.")},
        {droppedQueueStatus(QStringLiteral(" "), 2), QStringLiteral("2 files were not sent.")},
        {keptFileBlocksOffer(ana, std::nullopt, QStringLiteral("k.txt")),
         QStringLiteral("Ana wanted to send a file. Save or discard k.txt first, then ask for a file again.")},
        {keptFileBlocksOffer(ana, QStringLiteral("../n.txt"), QStringLiteral("k")),
         QStringLiteral("Ana wanted to send n.txt. Save or discard k first, then ask for n.txt again.")},
        {transferProgress(16384, QStringLiteral("f"), false, 16385), QStringLiteral("Receiving f · 99% of 16.0 KiB")},
        {replaceQuestionTitle(QStringLiteral("/home/u/b.txt")), QStringLiteral("Replace b.txt?")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected);
}

TEST(FileTexts, SizesInBinaryUnitsWithOneDecimal)
{
    // The unit is chosen before rounding: 1048575 bytes are still below 1 MiB, so they show as
    // 1024.0 KiB. GiB is the largest unit, hence 2048.0 GiB for 2 TiB.
    const struct {
        qint64 bytes;
        const char* text;
    } cases[] = {{0, "0 B"},
                 {1023, "1023 B"},
                 {1024, "1.0 KiB"},
                 {1536, "1.5 KiB"},
                 {1048575, "1024.0 KiB"},
                 {3 * 1024 * 1024, "3.0 MiB"},
                 {104857600, "100.0 MiB"},
                 {2199023255552, "2048.0 GiB"}};
    for (const auto& c : cases)
        EXPECT_EQ(humanSize(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
}

TEST(FileTexts, PercentIsWholeAndBounded)
{
    // Percentages round down, so 100 means that nothing is outstanding: 104857599 of 104857600 is
    // still 99. A total of 0 counts as complete and must not be divided by; counts outside the
    // range are clamped.
    const struct {
        qint64 done, total;
        int percent;
    } cases[] = {{5, 0, 100}, {0, 16385, 0}, {16384, 16385, 99},        {16385, 16385, 100},
                 {-1, 10, 0}, {11, 10, 100}, {104857599, 104857600, 99}};
    for (const auto& c : cases)
        EXPECT_EQ(transferPercent(c.done, c.total), c.percent) << c.done << "/" << c.total;
}
