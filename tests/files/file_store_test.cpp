/*
 * Checks how received bytes reach the disk without harming what is already there. Content is first
 * written to a temporary file in the target folder, then published under its final name once its
 * digest matches, either replacing a file or taking a free name. The tests list the folder
 * afterwards to show that failures leave no trace. Folders are opened without following links, and
 * leftovers of an interrupted run are removed by name.
 */
#include "session/files/file_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include "text_stream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace fv;
using namespace fv::files;

namespace {

// Each test works in its own temporary directory. The helpers take names relative to it and go
// through Qt rather than the code under test, so they give an independent view of the result.
class FileStore : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString root() const { return dir.path(); }
    QString at(const QString& name) const { return dir.filePath(name); }

    void put(const QString& name, const QByteArray& bytes) const
    {
        QFile file(at(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QByteArray contentOf(const QString& name) const
    {
        QFile file(at(name));
        // The marker keeps a missing file apart from an empty one.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // Every entry, hidden ones included, sorted.
    QStringList entries(const QString& sub = {}) const
    {
        return QDir(sub.isEmpty() ? root() : at(sub))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }
};

// Fixed content of any size, so a call with the same size gives the same bytes and the same
// digest.
QByteArray bytesOf(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + 3);
    return bytes;
}

} // namespace

TEST_F(FileStore, NewFilesTakeTheFirstFreeNameWithoutFollowingLinksOrReplacing)
{
    QTemporaryDir outside;
    // The link in the folder points at this empty file. It would gain content if a write went
    // through the link.
    const QString victim = outside.filePath(QStringLiteral("victim"));
    QFile(victim).open(QIODevice::WriteOnly);
    ASSERT_EQ(
        ::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(at(QStringLiteral("link.txt"))).constData()),
        0);
    put(QStringLiteral("a.txt"), "old");
    put(QStringLiteral("a (1).txt"), "old1");
    QDir(root()).mkdir(QStringLiteral("d.bin"));

    // The order matters: each case leaves a file that later ones find, so the second "a.txt" gets
    // number 3 after the first took 2. A link or a folder occupies a name just as a file does.
    const struct {
        QString name;
        QString written;
    } cases[] = {
        {QStringLiteral("a.txt"), QStringLiteral("a (2).txt")},
        {QStringLiteral("a.txt"), QStringLiteral("a (3).txt")},
        {QStringLiteral("link.txt"), QStringLiteral("link (1).txt")},
        {QStringLiteral("d.bin"), QStringLiteral("d (1).bin")},
        {QStringLiteral(".hidden"), QStringLiteral(".hidden")},
        {QStringLiteral(".hidden"), QStringLiteral(".hidden (1)")},
        {QStringLiteral("x.tar.gz"), QStringLiteral("x.tar.gz")},
        {QStringLiteral("x.tar.gz"), QStringLiteral("x.tar (1).gz")},
    };
    // With this mask, the usual 0666 for a new file becomes 0640. It shows that published files
    // follow the user's mask and don't keep a private mode from the temporary stage.
    const mode_t previous = ::umask(027);
    for (const auto& c : cases) {
        const QByteArray bytes = c.written.toUtf8();
        EXPECT_EQ(writeNewFile(root(), c.name, bytes), at(c.written));
        EXPECT_EQ(contentOf(c.written), bytes);
        struct stat st {};
        // lstat looks at the entry itself, so a link can't pass for a file here.
        ASSERT_EQ(::lstat(QFile::encodeName(at(c.written)).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << c.written;
    }
    ::umask(previous);
    EXPECT_EQ(contentOf(QStringLiteral("a.txt")), "old");
    EXPECT_EQ(contentOf(QStringLiteral("a (1).txt")), "old1");
    EXPECT_EQ(QFileInfo(victim).size(), 0);
    for (const QString& name : entries())
        EXPECT_FALSE(temporaryName(name)) << name;
}

TEST_F(FileStore, EveryNameTakenFailsAndLeavesNothing)
{
    put(QStringLiteral("n.txt"), "0");
    // Together with the plain name this takes all thousand candidates, up to the largest number.
    for (int i = 1; i <= 999; ++i)
        put(QStringLiteral("n (%1).txt").arg(i), "0");
    const QStringList before = entries();
    try {
        writeNewFile(root(), QStringLiteral("n.txt"), "new");
        FAIL() << "written";
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.text(), QStringLiteral("No free file name"));
        EXPECT_EQ(error.path(), at(QStringLiteral("n.txt")));
    }
    try {
        // The same full folder defeats the other way of numbering too, which reports it in its own
        // words.
        writeUnique(root(), QStringLiteral("n.txt"), "new");
        FAIL() << "written";
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.text(), QStringLiteral("Too many files with that name"));
    }
    EXPECT_EQ(entries(), before);
}

TEST_F(FileStore, UniqueFilesStartNumberingAtTwoAndMakeTheirFolder)
{
    // Neither of the two folder levels exists yet.
    const QString folder = at(QStringLiteral("chats/deep"));
    EXPECT_EQ(writeUnique(folder, QStringLiteral("c.txt"), "1"), folder + QStringLiteral("/c.txt"));
    EXPECT_EQ(writeUnique(folder, QStringLiteral("c.txt"), "2"), folder + QStringLiteral("/c (2).txt"));
    EXPECT_EQ(contentOf(QStringLiteral("chats/deep/c (2).txt")), "2");
}

TEST_F(FileStore, ReplaceSwapsTheOldFileInOneStep)
{
    put(QStringLiteral("r.txt"), "old");
    TempFile file(Folder::open(root()));
    file.write("new content");
    // The digest is that of the bytes just written; publishing checks it before the name changes
    // hands.
    EXPECT_EQ(file.publish(QStringLiteral("r.txt"), Naming::Replace, sha256Hex("new content")),
              at(QStringLiteral("r.txt")));
    EXPECT_EQ(contentOf(QStringLiteral("r.txt")), "new content");
    EXPECT_EQ(entries(), QStringList{QStringLiteral("r.txt")});
}

TEST_F(FileStore, AFailingWriteOrReplaceKeepsTheOldFileAndLeavesNoTemporaryFile)
{
    put(QStringLiteral("keep.txt"), "old");
    // A file can't be renamed over a folder, so this one makes the replacement fail at its last
    // step.
    QDir(root()).mkpath(QStringLiteral("folder.txt/inside"));
    const QStringList before = entries();

    // A replace that the file system refuses: a folder holds the name.
    {
        // The inner scope destroys the temporary file before the entries are compared, so they
        // show what its destructor leaves behind.
        TempFile file(Folder::open(root()));
        file.write("new");
        EXPECT_THROW(file.publish(QStringLiteral("folder.txt"), Naming::Replace, sha256Hex("new")), FileSystemError);
    }
    EXPECT_EQ(entries(), before);

    // A digest that does not match.
    {
        TempFile file(Folder::open(root()));
        file.write("new");
        // A wrong digest has its own error type, apart from the failures of the file system.
        EXPECT_THROW(file.publish(QStringLiteral("keep.txt"), Naming::Replace, sha256Hex("other")), StateError);
    }
    EXPECT_EQ(contentOf(QStringLiteral("keep.txt")), "old");
    EXPECT_EQ(entries(), before);

    // A write that fails part-way: the file size limit of this process stands in for a full disk.
    struct sigaction ignore {
    }, previousAction{};
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with EFBIG.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previousAction);
    rlimit previousLimit{};
    ::getrlimit(RLIMIT_FSIZE, &previousLimit);
    rlimit small = previousLimit;
    // Just the soft limit is lowered, so an unprivileged process can raise it again. The 10000
    // bytes below don't fit in 4096.
    small.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &small);
    int error = 0;
    try {
        TempFile file(Folder::open(root()));
        // Whether the failure shows in the write or in the publishing doesn't matter; both are
        // inside the try block.
        file.write(bytesOf(10000));
        file.publish(QStringLiteral("keep.txt"), Naming::Replace, sha256Hex(bytesOf(10000)));
    } catch (const FileSystemError& failure) {
        error = failure.errorNumber();
    }
    ::setrlimit(RLIMIT_FSIZE, &previousLimit);
    ::sigaction(SIGXFSZ, &previousAction, nullptr);
    // The limit and the signal handler are back in place before anything is checked, so they can't
    // disturb the checks.
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(contentOf(QStringLiteral("keep.txt")), "old");
    EXPECT_EQ(entries(), before);
}

TEST_F(FileStore, SubfoldersAreNeverFollowedThroughALinkOrAFile)
{
    QTemporaryDir elsewhere;
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere.path()).constData(),
                        QFile::encodeName(at(QStringLiteral("Linked"))).constData()),
              0);
    put(QStringLiteral("AFile"), "x");
    const Folder folder = Folder::open(root());
    // A link to a folder, a plain file, the parent and a name with a slash are all refused alike,
    // even though creating is allowed by the second argument.
    for (const QString& name :
         {QStringLiteral("Linked"), QStringLiteral("AFile"), QStringLiteral(".."), QStringLiteral("a/b")}) {
        try {
            folder.subfolder(name, true);
            FAIL() << "opened " << name;
        } catch (const FileSystemError& error) {
            EXPECT_EQ(error.text(), QStringLiteral("Not a folder")) << name;
            EXPECT_EQ(error.errorNumber(), ENOTDIR);
        }
    }
    const Folder made = folder.subfolder(QStringLiteral("Farolivent"), true);
    EXPECT_EQ(made.path(), at(QStringLiteral("Farolivent")));
    TempFile file(made);
    file.write("in");
    file.publish(QStringLiteral("f.txt"), Naming::FreeName, sha256Hex("in"));
    EXPECT_EQ(contentOf(QStringLiteral("Farolivent/f.txt")), "in");
    // Nothing reached the folder behind the link.
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
}

TEST_F(FileStore, NamesThatLeaveTheFolderAreRefused)
{
    for (const QString& name : {QStringLiteral("."), QStringLiteral(".."), QStringLiteral("../x"), QString()}) {
        TempFile file(Folder::open(root()));
        file.write("x");
        // The name is checked on publishing, when the temporary file already exists, so the empty
        // folder at the end also shows that each one was cleaned up.
        EXPECT_THROW(file.publish(name, Naming::FreeName, sha256Hex("x")), FileSystemError) << name;
    }
    EXPECT_TRUE(entries().isEmpty());
}

TEST_F(FileStore, StartUpRemovesOnlyLeftTemporaryFiles)
{
    const Folder folder = Folder::open(root());
    // The object is kept alive on purpose: its destructor would remove the file, and there would
    // be nothing left over to find.
    auto left = std::make_unique<TempFile>(folder);
    left->write("half");
    put(QStringLiteral(".farolivent-0123456789abcdef.part.keep"), "mine");
    put(QStringLiteral("report.part"), "mine");
    // This name fits the pattern exactly, but it belongs to a folder, and only files may be
    // removed.
    QDir(root()).mkdir(QStringLiteral(".farolivent-aaaaaaaaaaaaaaaa.part"));
    // One temporary file and three entries that must survive.
    ASSERT_EQ(entries().size(), 4);
    EXPECT_EQ(folder.removeTemporaries(), 1);
    EXPECT_EQ(entries(),
              (QStringList{QStringLiteral(".farolivent-0123456789abcdef.part.keep"),
                           QStringLiteral(".farolivent-aaaaaaaaaaaaaaaa.part"), QStringLiteral("report.part")}));
}

TEST_F(FileStore, PrivateFoldersAreOnlyTheUsers)
{
    const QString staging = at(QStringLiteral("cache/incoming"));
    // Reads the permission bits afresh at each call, since they are compared before and after a
    // change.
    auto mode = [&] {
        struct stat st {};
        ::stat(QFile::encodeName(staging).constData(), &st);
        return st.st_mode & 07777;
    };
    // With no mask at all, the 0700 has to come from openPrivate() itself.
    const mode_t previous = ::umask(0);
    Folder::openPrivate(staging);
    ::umask(previous);
    EXPECT_EQ(mode(), 0700u);
    ::chmod(QFile::encodeName(staging).constData(), 0755);
    // The folder exists by now with a wider mode, and opening it again narrows it back to the
    // user.
    Folder::openPrivate(staging);
    EXPECT_EQ(mode(), 0700u);

    QTemporaryDir elsewhere;
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere.path()).constData(),
                        QFile::encodeName(at(QStringLiteral("cache/linked"))).constData()),
              0);
    // A link is refused even though it leads to a real folder, because the private files would
    // then land somewhere else.
    EXPECT_THROW(Folder::openPrivate(at(QStringLiteral("cache/linked"))), FileSystemError);
}
