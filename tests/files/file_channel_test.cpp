/*
 * Checks the pieces a file transfer is built from: the JSON frames the two sides exchange, the
 * reading of a file to send, and the places a received file goes on Linux. The pieces are tested
 * apart, without a link between two peers. Most tests run a table of cases through one function;
 * those that touch the disk work in temporary directories. The last test also changes the process
 * environment and has to put it back.
 */
#include "platform/file_places.h"
#include "session/files/file_messages.h"
#include "session/files/file_store.h"
#include "session/files/outgoing_file.h"
#include "support/async_test.h"

#include <QFile>
#include <QStorageInfo>
#include <QTemporaryDir>
#include "text_stream.h"

#include <gtest/gtest.h>

#include <sys/xattr.h>

using namespace fv;
using namespace fv::files;

// The serialized text is compared, not the parsed value, so the order of the fields counts.
// Optional fields are left out rather than sent empty: next is missing when false, and error when
// there is none.
TEST(FileMessages, FieldsGoInTheirOrder)
{
    const struct {
        Json message;
        const char* text;
    } cases[] = {
        {offerMessage(QStringLiteral("t"), QStringLiteral("é.txt"), 5, QStringLiteral("ab")),
         R"({"v":1,"type":"file.offer","transferId":"t","name":"é.txt","size":5,"sha256":"ab"})"},
        {resultMessage(QStringLiteral("t"), true, true),
         R"({"v":1,"type":"file.result","transferId":"t","ok":true,"next":true})"},
        {resultMessage(QStringLiteral("t"), false, false, QStringLiteral("Integrity mismatch")),
         R"({"v":1,"type":"file.result","transferId":"t","ok":false,"error":"Integrity mismatch"})"},
        {rejectMessage(QStringLiteral("t"), QStringLiteral("busy")),
         R"({"v":1,"type":"file.reject","transferId":"t","reason":"busy"})"},
        {savedMessage(QStringLiteral("t")), R"({"v":1,"type":"file.saved","transferId":"t","folder":"downloads"})"},
        {notSavedMessage(QStringLiteral("t")),
         R"({"v":1,"type":"file.error","transferId":"t","code":"save_failed","error":"File not saved"})"},
        {cancelMessage(QStringLiteral("t")), R"({"v":1,"type":"file.cancel","transferId":"t"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(frameText(c.message), QString::fromUtf8(c.text));
}

TEST(FileMessages, ReadingAFrame)
{
    const QString padded = QStringLiteral(R"({"v":1,"type":"file.cancel","transferId":"t","pad":")");
    // The closing quote and brace take the 2 characters subtracted, so the frame is exactly 20000
    // long. The second case subtracts 1 and gets 20001, the first length that is refused.
    const QString exact = padded + QString(20000 - padded.size() - 2, u'x') + QStringLiteral("\"}");
    ASSERT_EQ(exact.size(), 20000);
    const struct {
        QString text;
        // A frame has three outcomes: read, passed over without a value, or thrown out as
        // malformed. Too long a frame or another version is passed over; text that isn't a JSON
        // object throws. Version 1.0 counts as 1.
        bool read;
        bool error;
    } cases[] = {
        {exact, true, false},
        {padded + QString(20000 - padded.size() - 1, u'x') + QStringLiteral("\"}"), false, false},
        {QStringLiteral(R"({"v":2,"type":"file.cancel"})"), false, false},
        {QStringLiteral(R"({"type":"file.cancel"})"), false, false},
        {QStringLiteral(R"({"v":1.0,"type":"file.cancel"})"), true, false},
        {QStringLiteral("[1]"), false, true},
        {QStringLiteral("{"), false, true},
    };
    for (const auto& c : cases) {
        try {
            EXPECT_EQ(readFileFrame(c.text).has_value(), c.read) << c.text.left(40);
            // Reached when nothing was thrown, so a case that expects an error fails here.
            EXPECT_FALSE(c.error) << c.text.left(40);
        } catch (const FormatError& error) {
            EXPECT_TRUE(c.error) << c.text.left(40);
            EXPECT_EQ(error.text(), QStringLiteral("A file message from your partner could not be used."));
        }
    }
    const std::optional<QString> id = QStringLiteral("t");
    // A message belongs to the current transfer only when its id is a string equal to the one
    // held. An empty id doesn't match even an empty one, and a number never matches a string.
    EXPECT_TRUE(ours(Json("t"), id));
    EXPECT_FALSE(ours(Json(""), QString()));
    EXPECT_FALSE(ours(Json("t"), std::nullopt));
    EXPECT_FALSE(ours(Json(1), id));
}

TEST(OutgoingFiles, AreReadInChunksAndHashedInTheBackground)
{
    QTemporaryDir dir;
    const struct {
        qint64 size;
        // A chunk holds 16384 bytes and the last one takes the rest: 16385 gives 16384 and 1, and
        // 262145 gives sixteen full chunks and 1. An empty file has no chunks at all.
        std::vector<qint64> chunks;
    } cases[] = {
        {0, {}},
        {16384, {16384}},
        {16385, {16384, 1}},
        {16 * 16384 + 1,
         {16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384,
          16384, 1}},
    };
    for (const auto& c : cases) {
        QByteArray bytes(c.size, Qt::Uninitialized);
        // The pattern repeats every 251 bytes, which doesn't divide 16384, so neighbouring chunks
        // differ: the second starts with 69, not 0. Swapped or repeated chunks would show in the
        // joined bytes.
        for (qint64 i = 0; i < c.size; ++i)
            bytes[i] = char(i % 251);
        const QString path = dir.filePath(QStringLiteral("f%1").arg(c.size));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        // Closing flushes the bytes to disk before the file is opened for sending.
        out.close();
        auto file = OutgoingFile::open(path);
        EXPECT_EQ(file->name(), QStringLiteral("f%1").arg(c.size));
        EXPECT_EQ(fvtest::await(OutgoingFile::sha256(file)), sha256Hex(bytes));
        std::vector<qint64> sizes;
        QByteArray joined;
        for (int i = 0; i < file->chunkCount(); ++i) {
            // Each chunk is asked for twice, once for its bytes and once for its size, so reading
            // one must not use it up.
            joined += file->chunk(i);
            sizes.push_back(file->chunk(i).size());
        }
        EXPECT_EQ(sizes, c.chunks);
        EXPECT_EQ(joined, bytes);
    }
}

TEST(OutgoingFiles, RefusesWhatCannotBeSent)
{
    QTemporaryDir dir;
    const QString big = dir.filePath(QStringLiteral("big.bin"));
    QFile out(big);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // 104857601 is 100 MiB and one byte, the smallest size refused.
    ASSERT_TRUE(out.resize(104857601)); // sparse
    out.close();
    const struct {
        QString path;
        QString error;
    } cases[] = {
        {big, QStringLiteral("Maximum file size is 100 MiB")},
        {dir.filePath(QStringLiteral("gone.txt")), QStringLiteral("gone.txt no longer exists. Choose the file again.")},
        {dir.path(), QStringLiteral("Farolivent can't read ") + QFileInfo(dir.path()).fileName() + u'.'},
    };
    for (const auto& c : cases) {
        try {
            OutgoingFile::open(c.path);
            // Coming this far means that open() accepted the file.
            ADD_FAILURE() << c.path;
        } catch (const StateError& error) {
            EXPECT_EQ(error.text(), c.error);
        }
    }
    // One byte less is exactly 100 MiB, which is still allowed.
    ASSERT_TRUE(QFile::resize(big, 104857600));
    EXPECT_EQ(OutgoingFile::open(big)->size(), 104857600);
}

TEST(LinuxFilePlaces, FreeSpaceAndTheDownloadedMark)
{
    LinuxFilePlaces places;
    QTemporaryDir dir;
    const std::optional<qint64> free = places.freeBytesOf(dir.path());
    ASSERT_TRUE(free);
    const qint64 available = QStorageInfo(dir.path()).bytesAvailable();
    EXPECT_LT(std::abs(*free - available), qint64(64) << 20); // other writers on the disk meanwhile
    EXPECT_FALSE(places.freeBytesOf(dir.filePath(QStringLiteral("missing"))));

    EXPECT_EQ(quarantineValue(1767225600), QByteArray("0081;6955b900;Farolivent;")); // 2026-01-01 00:00 UTC
    // The time is written as Unix seconds in lower-case hex: 1767225600 is 0x6955b900.
    const QString path = dir.filePath(QStringLiteral("marked.txt"));
    QFile(path).open(QIODevice::WriteOnly);
    ASSERT_TRUE(places.markDownloaded(path));
    // The attribute comes back without a terminating zero, so the returned length decides how much
    // of the array is compared.
    char value[64] = {};
    const ssize_t n = ::getxattr(QFile::encodeName(path).constData(), quarantineAttribute, value, sizeof value);
    ASSERT_GT(n, 0);
    // The time in the middle depends on when the test runs, so just the fixed parts around it are
    // checked.
    EXPECT_TRUE(QByteArray(value, int(n)).startsWith("0081;"));
    EXPECT_TRUE(QByteArray(value, int(n)).endsWith(";Farolivent;"));
    EXPECT_FALSE(places.markDownloaded(dir.filePath(QStringLiteral("missing"))));
}

TEST(LinuxFilePlaces, DownloadsFollowTheUserDirectories)
{
    QTemporaryDir home;
    // The environment belongs to the whole process, so the old values are kept for the tests that
    // run later.
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral(".config"))));
    QDir(home.path()).mkpath(QStringLiteral(".config"));
    QFile dirs(home.filePath(QStringLiteral(".config/user-dirs.dirs")));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    // The $HOME in this line has to be expanded with the home set above, not the real one.
    dirs.write("XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
    dirs.close();
    LinuxFilePlaces places;
    // A configured folder that doesn't exist gives no value; it is neither created nor replaced by
    // a guess.
    EXPECT_FALSE(places.downloadsDirectory()); // not there yet
    QDir(home.path()).mkdir(QStringLiteral("Fetched"));
    EXPECT_EQ(places.downloadsDirectory(), home.filePath(QStringLiteral("Fetched")));
    qputenv("HOME", oldHome);
    // A null array means that the variable wasn't set, and setting it to an empty value would not
    // be the same.
    if (oldConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfig);
}
