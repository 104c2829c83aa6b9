/*
 * Follows an incoming file from the offer message to its final place on disk. Offers are first
 * judged as plain JSON; the fixture then receives real bytes into a temporary directory, where the
 * tests inspect both the reported result and what is left in the folders. An IncomingFile has to
 * be accepted before it takes chunks, and finishing it yields a ReceivedFile that can be saved to
 * Downloads or wherever the scripted dialogs answer. A failed save must leave that file usable,
 * and a failed transfer must leave no file behind.
 */
#include "session/files/file_texts.h"
#include "session/files/incoming_file.h"
#include "support/async_test.h"
#include "support/memory_file_places.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include "text_stream.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace fv;
using namespace fv::files;

namespace {

// Makes repeatable test data in which neighbouring blocks differ, so a chunk that is lost,
// repeated or swapped changes the content. The low byte of i * 31 repeats after 256 bytes, and i
// >> 8 shifts the pattern for the next block: byte 0 is 0, byte 256 is 1.
QByteArray bytesOf(qint64 size)
{
    // The buffer starts with undefined content, so the loop has to write each byte before it is
    // read.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 31) ^ (i >> 8));
    return bytes;
}

// The fields are taken as Json, not as strings and integers, so that a case can put a wrong type
// in one of them, such as 7 as the id or null as the name.
Json offerJson(Json transferId, Json name, Json size, Json sha)
{
    Json message = {{"v", 1}, {"type", "file.offer"}};
    message["transferId"] = std::move(transferId);
    message["name"] = std::move(name);
    message["size"] = std::move(size);
    message["sha256"] = std::move(sha);
    return message;
}

// Well formed as a SHA-256 text, 64 lowercase hex digits, but not the hash of any test data. That
// is enough for checkOffer, which sees no file content.
const std::string sha(64, 'a');

// Gives each test its own directory, removed afterwards, with places and dialogs that point into
// it or answer from a script. Being declared first, dir is destroyed after the members that refer
// to its paths.
class Receiving : public ::testing::Test {
protected:
    QTemporaryDir dir;
    MemoryFilePlaces places;
    ScriptedFileDialogs dialogs;

    void SetUp() override
    {
        // Only Downloads is created here. The staging folder stays absent, so tests that receive
        // into it also rely on receiveFolder to create it.
        places.downloads = dir.filePath(QStringLiteral("Downloads"));
        places.staging = dir.filePath(QStringLiteral("cache/incoming"));
        QDir(dir.path()).mkdir(QStringLiteral("Downloads"));
    }
    QString at(const QString& path) const { return dir.filePath(path); }
    // A file that can't be opened gives a marker text, so a missing file is not mistaken for an
    // empty one.
    QByteArray contentOf(const QString& path) const
    {
        QFile file(at(path));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // Hidden entries are included because the temporary files start with a dot; without them a
    // leftover would go unnoticed. Sorting by name puts capitals first, so "Downloads" comes
    // before "cache" in the expected lists.
    QStringList entries(const QString& folder) const
    {
        return QDir(at(folder))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }
    // A file received in full into `folder`.
    std::unique_ptr<ReceivedFile> receive(const QString& name, const QByteArray& bytes, const Folder& folder)
    {
        // Size and hash are taken from the same bytes that are sent, so finish succeeds unless the
        // receiving code loses or alters something. Callers may pass a temporary Folder: the
        // returned file is used after that object is gone.
        IncomingFile incoming(FileOffer::make(QStringLiteral("t1"), name, bytes.size(), sha256Hex(bytes)));
        incoming.accept(folder);
        // Here at is a byte offset and hides the path helper of that name. The last chunk may be
        // shorter, since mid stops at the end of the data; an empty file sends no chunk.
        for (qint64 at = 0; at < bytes.size(); at += chunkBytes)
            incoming.add(bytes.mid(at, chunkBytes));
        return incoming.finish();
    }
};

} // namespace

// Several rows break two rules at once to fix which one wins. A bad transfer id is ignored without
// a reason, even when transfers are not allowed. After that come permission, busy, size and
// finally the remaining fields: a row that is both forbidden and busy gives "not_allowed", and one
// with a numeric name and 104857601 bytes gives "too_large".
TEST(OfferCheck, RefusesInTheOrderOfTheRules)
{
    using V = OfferCheck::Verdict;
    const std::string id128(128, 't');
    // The largest unsigned 64-bit number must count as too large; wrapped to -1 it would give
    // "failed" instead. 2.0 is refused because the size has to be a JSON integer. Names are cut
    // after the last slash or backslash, a result of "." or ".." is refused, and a blank name
    // becomes "download".
    const struct {
        Json message;
        bool allowed, busy;
        V verdict;
        const char* reason;
        const char16_t* name;
    } cases[] = {
        {offerJson(std::string(129, 't'), "a", 1, sha), true, false, V::Ignore, "", u""},
        {offerJson("", "a", 1, sha), false, true, V::Ignore, "", u""},
        {offerJson(7, "a", 1, sha), true, false, V::Ignore, "", u""},
        {offerJson(id128, "a", 1, sha), true, false, V::Consider, "", u"a"},
        {offerJson("t", "a", 1, sha), false, true, V::Refuse, "not_allowed", u""},
        {offerJson("t", "a", 104857601, sha), true, true, V::Refuse, "busy", u""},
        {offerJson("t", "a", 104857600, sha), true, false, V::Consider, "", u"a"},
        {offerJson("t", 5, 104857601, sha), true, false, V::Refuse, "too_large", u""},
        {offerJson("t", "a", Json(18446744073709551615ull), sha), true, false, V::Refuse, "too_large", u""},
        {offerJson("t", "a", -1, sha), true, false, V::Refuse, "failed", u""},
        {offerJson("t", "a", 1.5, sha), true, false, V::Refuse, "failed", u""},
        {offerJson("t", "a", 2.0, sha), true, false, V::Refuse, "failed", u""},
        {offerJson("t", "a", 1, std::string(64, 'A')), true, false, V::Refuse, "failed", u""},
        {offerJson("t", "a", 1, std::string(63, 'a')), true, false, V::Refuse, "failed", u""},
        {offerJson("t", ".", 1, sha), true, false, V::Refuse, "failed", u""},
        {offerJson("t", "x/..", 1, sha), true, false, V::Refuse, "failed", u""},
        {offerJson("t", nullptr, 1, sha), true, false, V::Refuse, "failed", u""},
        {offerJson("t", "../../x", 0, sha), true, false, V::Consider, "", u"x"},
        {offerJson("t", "a\\b\\c.txt", 0, sha), true, false, V::Consider, "", u"c.txt"},
        {offerJson("t", "   ", 0, sha), true, false, V::Consider, "", u"download"},
    };
    for (const auto& c : cases) {
        const OfferCheck check = checkOffer(c.message, c.allowed, c.busy);
        EXPECT_EQ(check.verdict, c.verdict) << c.message.dump();
        EXPECT_EQ(check.reason, QString::fromLatin1(c.reason)) << c.message.dump();
        // A check without an offer reads as an empty name, so the empty names in the table also
        // cover the refused and ignored rows.
        EXPECT_EQ(check.offer ? check.offer->name : QString(), QString::fromUtf16(c.name)) << c.message.dump();
    }
}

// The limits are tested in the order count, total, folder, space. The count and total rows use
// places without a Downloads folder, so they would report Folder if the order changed. With a null
// places pointer only the first two limits apply.
TEST(OfferCheck, StopsOfAcceptingWithoutAsking)
{
    MemoryFilePlaces noFolder;
    MemoryFilePlaces tight;
    tight.downloads = QStringLiteral("/d");
    // Room for exactly 100 bytes above the reserve: a file of 100 passes and one of 101 is
    // stopped. Unknown free space also stops it.
    tight.freeBytes = keepFreeBytes + 100;
    MemoryFilePlaces unknown;
    unknown.downloads = QStringLiteral("/d");
    unknown.freeBytes = std::nullopt;
    const struct {
        int count;
        qint64 bytes, size;
        FilePlaces* places;
        WithoutAskingStop stop;
    } cases[] = {
        {19, 0, 1, nullptr, WithoutAskingStop::None},
        {20, 0, 1, &noFolder, WithoutAskingStop::Count},
        {1, withoutAskingMaxBytes - 1, 1, nullptr, WithoutAskingStop::None},
        {1, withoutAskingMaxBytes - 1, 2, &noFolder, WithoutAskingStop::Total},
        {1, 0, 1, &noFolder, WithoutAskingStop::Folder},
        {1, 0, 100, &tight, WithoutAskingStop::None},
        {1, 0, 101, &tight, WithoutAskingStop::Space},
        {1, 0, 1, &unknown, WithoutAskingStop::Space},
    };
    for (const auto& c : cases)
        EXPECT_EQ(withoutAskingStop(c.count, c.bytes, c.size, c.places), c.stop) << c.count << " " << c.size;
    // Two rows use these places, and each asks once about the Downloads folder itself.
    EXPECT_EQ(tight.freeSpaceAsked, (QStringList{QStringLiteral("/d"), QStringLiteral("/d")}));
}

TEST_F(Receiving, ChunksAreWrittenAsTheyComeAndCheckedAtTheEnd)
{
    // One byte more than a full frame of 16384, so the data can't arrive in a single chunk.
    const QByteArray bytes = bytesOf(16385);
    const Folder downloads = Folder::open(at(QStringLiteral("Downloads")));
    auto received = receive(QStringLiteral("f.bin"), bytes, downloads);
    EXPECT_EQ(entries(QStringLiteral("Downloads")).size(), 1); // under its temporary name
    // The data is already in Downloads at this point; saving gives it its final name, and the
    // listing below shows that the temporary one is gone.
    const DownloadsSave saved = saveToDownloads(*received, places, false, QStringLiteral("It was discarded."));
    EXPECT_EQ(saved.path, at(QStringLiteral("Downloads/f.bin")));
    EXPECT_EQ(saved.label, QStringLiteral("Downloads"));
    EXPECT_EQ(contentOf(QStringLiteral("Downloads/f.bin")), bytes);
    EXPECT_EQ(entries(QStringLiteral("Downloads")), QStringList{QStringLiteral("f.bin")});
    EXPECT_EQ(places.marked, QStringList{at(QStringLiteral("Downloads/f.bin"))});
}

// The first three rows must fail in add and the last two in finish. Whatever the stage, the folder
// has to be empty afterwards.
TEST_F(Receiving, BadDataDropsTheFileAndLeavesNothing)
{
    const QByteArray bytes = bytesOf(20000);
    QByteArray flipped = bytes;
    // Flipping a bit keeps the length, so the size checks pass and only the hash can reveal the
    // change.
    flipped[12345] = char(flipped[12345] ^ 0x10);
    const Folder folder = Folder::open(at(QStringLiteral("Downloads")));
    const struct {
        const char* what;
        bool accept;
        QList<QByteArray> chunks;
        const char* error; // at add, else at finish
        bool atFinish;
    } cases[] = {
        {"before acceptance", false, {bytes.left(10)}, "Unexpected file data", false},
        {"a frame over 16384 bytes", true, {bytes.left(16385)}, "Unexpected file data", false},
        {"more than offered", true, {bytes.left(16384), bytes.mid(16384) + "x"}, "Unexpected file data", false},
        {"short", true, {bytes.left(16384)}, "Incomplete file", true},
        {"one bit flipped", true, {flipped.left(16384), flipped.mid(16384)}, "Checksum mismatch", true},
    };
    for (const auto& c : cases) {
        // Declared outside the try block so that it still exists when the folder is checked: the
        // file must be dropped by the failure itself, not by the destructor.
        IncomingFile incoming(
            FileOffer::make(QStringLiteral("t"), QStringLiteral("f"), bytes.size(), sha256Hex(bytes)));
        if (c.accept)
            incoming.accept(folder);
        try {
            for (const QByteArray& chunk : c.chunks)
                incoming.add(chunk);
            // Reached only when no add has thrown, which is right just for the rows that fail at
            // the end.
            EXPECT_TRUE(c.atFinish) << c.what;
            incoming.finish();
            ADD_FAILURE() << c.what << ": finished";
        } catch (const StateError& error) {
            EXPECT_EQ(error.text(), QString::fromLatin1(c.error)) << c.what;
        }
        EXPECT_TRUE(entries(QStringLiteral("Downloads")).isEmpty()) << c.what;
    }
}

TEST_F(Receiving, FilesAcceptedWithoutAskingGoIntoASubfolderThatIsNeverALink)
{
    const QByteArray bytes = bytesOf(100);
    {
        auto received = receive(QStringLiteral("one.txt"), bytes, receiveFolder(places, true, true));
        EXPECT_TRUE(QFileInfo(at(QStringLiteral("Downloads/Farolivent"))).isDir());
        const DownloadsSave saved = saveToDownloads(*received, places, true, QStringLiteral("It was discarded."));
        EXPECT_EQ(saved.path, at(QStringLiteral("Downloads/Farolivent/one.txt")));
        EXPECT_EQ(saved.label, QStringLiteral("Downloads/Farolivent"));
    }
    // The name has to be free, because symlink fails if something already exists there. The link
    // then stands where the subfolder is expected.
    QDir(at(QStringLiteral("Downloads/Farolivent"))).removeRecursively();
    QDir(dir.path()).mkdir(QStringLiteral("elsewhere"));
    ASSERT_EQ(::symlink(QFile::encodeName(at(QStringLiteral("elsewhere"))).constData(),
                        QFile::encodeName(at(QStringLiteral("Downloads/Farolivent"))).constData()),
              0);

    const Folder folder = receiveFolder(places, true, true);
    EXPECT_EQ(folder.path(), places.staging); // the data waits in private
    auto received = receive(QStringLiteral("two.txt"), bytes, folder);
    // Saving must fail rather than follow the link; the check of "elsewhere" below proves that
    // nothing was written through it.
    const DownloadsSave failed = saveToDownloads(*received, places, true, QStringLiteral("It was discarded."));
    EXPECT_FALSE(failed.path);
    EXPECT_EQ(
        failed.failure,
        QStringLiteral(
            "Could not save two.txt in \u201CFarolivent\u201D: the file could not be written. It was discarded."));
    EXPECT_TRUE(entries(QStringLiteral("elsewhere")).isEmpty());

    // Still held: the user can save it elsewhere.
    dialogs.saveAnswers.push_back(at(QStringLiteral("two.txt")));
    const KeptSave kept = fvtest::await(saveKeptFile(*received, dialogs, &dialogs, places));
    EXPECT_EQ(kept.outcome, KeptSave::Outcome::Saved);
    EXPECT_EQ(contentOf(QStringLiteral("two.txt")), bytes);

    // Without a Downloads folder the file can still be received, and only the save fails, with a
    // text that names no folder.
    places.downloads.reset();
    auto third = receive(QStringLiteral("three.txt"), bytes, receiveFolder(places, true, false));
    EXPECT_EQ(
        saveToDownloads(*third, places, false, QStringLiteral("Choose where to save it.")).failure,
        QStringLiteral("three.txt could not be saved: this desk has no Downloads folder. Choose where to save it."));
}

TEST_F(Receiving, AHeldFileIsSavedWhereTheUserChoosesAsAnswered)
{
    // Two empty files take r.txt and r (1).txt, so the next free name is r (2).txt.
    QFile(at(QStringLiteral("r.txt"))).open(QIODevice::WriteOnly);
    QFile(at(QStringLiteral("r (1).txt"))).open(QIODevice::WriteOnly);
    // Declining to replace does not cancel: the file is saved under the next free number. The
    // success text names the file as written, while the failure text keeps the offered name,
    // held.txt.
    const struct {
        std::optional<QString> chosen;
        bool replace;
        KeptSave::Outcome outcome;
        const char16_t* written;
        const char16_t* text;
    } cases[] = {
        {std::nullopt, false, KeptSave::Outcome::Cancelled, u"", u""},
        {QStringLiteral("r.txt"), false, KeptSave::Outcome::Saved, u"r (2).txt", u"Saved r (2).txt; SHA-256 verified"},
        {QStringLiteral("new.txt"), false, KeptSave::Outcome::Saved, u"new.txt", u"Saved new.txt; SHA-256 verified"},
        {QStringLiteral("r.txt"), true, KeptSave::Outcome::Saved, u"r.txt", u"Saved r.txt; SHA-256 verified"},
        {QStringLiteral("gone/x.txt"), false, KeptSave::Outcome::Failed, u"",
         u"Could not save held.txt in \u201Cgone\u201D: that folder no longer exists. Choose another folder."},
    };
    const QByteArray bytes = bytesOf(40000);
    // One held file serves all the rows, so a cancelled, failed or even successful save must leave
    // its data available for the next.
    auto held = receive(QStringLiteral("held.txt"), bytes, receiveFolder(places, false, false));
    for (const auto& c : cases) {
        dialogs.saveAnswers.push_back(c.chosen ? std::optional<QString>(at(*c.chosen)) : std::nullopt);
        // Assigned afresh, not appended, because rows without a conflict ask nothing and would
        // leave their answer to the next row.
        dialogs.replaceAnswers = {c.replace};
        const KeptSave result = fvtest::await(saveKeptFile(*held, dialogs, &dialogs, places));
        EXPECT_EQ(result.outcome, c.outcome) << c.chosen.value_or(QString());
        EXPECT_EQ(result.text(QStringLiteral("Choose another folder.")), QString::fromUtf16(c.text));
        if (c.outcome == KeptSave::Outcome::Saved) {
            EXPECT_EQ(result.path, at(QString::fromUtf16(c.written)));
            EXPECT_EQ(contentOf(QString::fromUtf16(c.written)), bytes);
        }
    }
    // Only the two rows that chose the existing r.txt may ask.
    EXPECT_EQ(dialogs.replaceAsked, (QStringList{at(QStringLiteral("r.txt")), at(QStringLiteral("r.txt"))}));
    EXPECT_EQ(entries(QString()),
              (QStringList{QStringLiteral("Downloads"), QStringLiteral("cache"), QStringLiteral("new.txt"),
                           QStringLiteral("r (1).txt"), QStringLiteral("r (2).txt"), QStringLiteral("r.txt")}));
}

TEST_F(Receiving, AFailingReplaceKeepsTheOldFileAndTheHeldOne)
{
    // A directory with content stands under the chosen name, and a file can't replace it, so the
    // save fails even though the user agreed.
    QDir(dir.path()).mkpath(QStringLiteral("taken.txt/inside"));
    const QByteArray bytes = bytesOf(100);
    auto held = receive(QStringLiteral("held.txt"), bytes, receiveFolder(places, false, false));
    // Two places but one replace answer: ok.txt is free, so the second save asks nothing.
    dialogs.saveAnswers = {at(QStringLiteral("taken.txt")), at(QStringLiteral("ok.txt"))};
    dialogs.replaceAnswers = {true};
    const KeptSave failed = fvtest::await(saveKeptFile(*held, dialogs, &dialogs, places));
    EXPECT_EQ(failed.outcome, KeptSave::Outcome::Failed);
    // Only the beginning is compared, since the folder named next is the temporary directory with
    // its random name.
    EXPECT_TRUE(failed.message.startsWith(QStringLiteral("Could not save held.txt in \u201C"))) << failed.message;
    EXPECT_TRUE(QFileInfo(at(QStringLiteral("taken.txt/inside"))).isDir());
    EXPECT_EQ(entries(QString()),
              (QStringList{QStringLiteral("Downloads"), QStringLiteral("cache"), QStringLiteral("taken.txt")}));
    EXPECT_EQ(fvtest::await(saveKeptFile(*held, dialogs, &dialogs, places)).outcome, KeptSave::Outcome::Saved);
    EXPECT_EQ(contentOf(QStringLiteral("ok.txt")), bytes);
}

TEST_F(Receiving, StartUpClearsWhatAnEarlierRunLeftHalfWritten)
{
    QDir(dir.path()).mkpath(QStringLiteral("Downloads/Farolivent"));
    // The name has the form of a temporary file and begins with a slash so that it can be appended
    // to each folder.
    const QString left = QStringLiteral("/.farolivent-00112233445566ff.part");
    for (const QString& folder :
         {QStringLiteral("Downloads"), QStringLiteral("Downloads/Farolivent"), QStringLiteral("cache/incoming")}) {
        QDir(dir.path()).mkpath(folder);
        QFile(at(folder + left)).open(QIODevice::WriteOnly);
        QFile(at(folder + QStringLiteral("/kept.txt"))).open(QIODevice::WriteOnly);
    }
    // One leftover in each of the three folders is counted; the kept.txt files beside them must
    // survive.
    EXPECT_EQ(removeLeftTemporaries(places), 3);
    // Downloads itself is left out because its listing also holds the Farolivent subfolder.
    for (const QString& folder : {QStringLiteral("Downloads/Farolivent"), QStringLiteral("cache/incoming")})
        EXPECT_EQ(entries(folder), QStringList{QStringLiteral("kept.txt")}) << folder;
}
