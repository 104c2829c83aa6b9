// Unpacking an update tarball: entries that could write outside the target folder, or carry
// owners and set-id bits, are refused or dropped, and nothing lands outside.
#include "folder_fixture.h"

#include "updates/update_archive.h"
#include "updates/update_types.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

namespace {

// Packs small tarballs entry by entry, runs the update unpacker on them and then reads the disk to
// see what it wrote. In the extraction tests, entries go through writeTarball into `tarball`,
// extractUpdateArchive unpacks that into `target`, and outsideTarget() lists whatever turned up
// elsewhere in the temporary folder. SetUp creates the target before a test runs, so an unexpected
// path in the list comes from the unpacking. Refusals are expected as fv::UpdateError, thrown
// before anything is written.
QString s(const char* text)
{
    return QString::fromUtf8(text);
}

// An aggregate with defaults, so a table row gives just the fields that matter: {Entry::file,
// "../x"} has an empty target and mode 0644. Fields are filled in order, so setting the mode means
// passing "" for the target first. The strings are held as bare pointers and must outlive the
// entry, as literals do.
struct Entry {
    enum Kind { file, folder, link, hardLink, device, fifo };
    Kind kind = file;
    const char* path = "";
    const char* target = ""; // of a link or hard link
    int mode = 0644;
};

// A .tar.gz holding `entries`, written with libarchive the way a packer would.
void writeTarball(const QString& path, const std::vector<Entry>& entries)
{
    // libarchive wants the filter and the format chosen before the output is opened.
    archive* writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    archive_write_set_format_pax_restricted(writer);
    ASSERT_EQ(archive_write_open_filename(writer, QFile::encodeName(path).constData()), ARCHIVE_OK);
    for (const Entry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path);
        archive_entry_set_perm(entry, e.mode);
        // Owner and group are recorded as root, whichever user runs the test.
        archive_entry_set_uid(entry, 0);
        archive_entry_set_gid(entry, 0);
        QByteArray content;
        switch (e.kind) {
        case Entry::file:
            archive_entry_set_filetype(entry, AE_IFREG);
            // The content is derived from the path, so a test can work out the expected bytes
            // without keeping a copy.
            content = QByteArray("content of ") + e.path;
            // The tar header stores the size, so it has to be set before the header is written.
            archive_entry_set_size(entry, content.size());
            break;
        case Entry::folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case Entry::link:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.target);
            break;
        case Entry::hardLink:
            // A hard link is a regular entry with a link target. It gets no size and no data of
            // its own.
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.target);
            break;
        case Entry::device:
            archive_entry_set_filetype(entry, AE_IFCHR);
            // Major 1, minor 3 is the null device on Linux. Only its numbers are stored, so
            // packing it needs no privileges.
            archive_entry_set_rdev(entry, makedev(1, 3));
            break;
        case Entry::fifo:
            archive_entry_set_filetype(entry, AE_IFIFO);
            break;
        }
        ASSERT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << e.path;
        if (!content.isEmpty())
            archive_write_data(writer, content.constData(), size_t(content.size()));
        archive_entry_free(entry);
    }
    // Closing writes the end of the archive and flushes the gzip stream; before that the file is
    // incomplete.
    archive_write_close(writer);
    archive_write_free(writer);
}

// The members build on one another, so their order matters: `dir` must exist before the paths made
// from it.
class UpdateArchive : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString work = dir.filePath(s("work")); // the target sits two levels down
    // An entry "../x" would land at work/x, still inside the temporary folder, where
    // outsideTarget() can see it.
    QString target = work + s("/unpack");
    QString tarball = dir.filePath(s("update.tar.gz"));

    void SetUp() override { QDir().mkpath(target); }

    // Everything under the temporary folder but the tarball and the target's content.
    QStringList outsideTarget()
    {
        QStringList found;
        // Hidden and System bring in dot files, broken links, pipes and devices, which a plain
        // listing leaves out.
        QDirIterator it(dir.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path != tarball && path != work && path != target && !path.startsWith(target + u'/'))
                found.append(path);
        }
        return found;
    }
};

// The two good entries come first in each archive, so an unpacker that wrote while still checking
// would leave them behind and fail the empty-folder check.
TEST_F(UpdateArchive, RefusesEntriesThatEscapeOrAreNotPlain)
{
    // "link up and back down" resolves to farolivent/Farolivent, inside the target, and is refused
    // all the same: ending up inside does not excuse a link that climbs.
    const struct {
        const char* what;
        Entry bad;
    } cases[] = {
        {"parent path", {Entry::file, "../x"}},
        {"parent inside a path", {Entry::file, "farolivent/../../x"}},
        {"absolute path", {Entry::file, "/etc/x"}},
        {"link to the root", {Entry::link, "farolivent/root", "/"}},
        {"link two folders up", {Entry::link, "farolivent/up", "../.."}},
        {"link up and back down", {Entry::link, "farolivent/up", "../farolivent/Farolivent"}},
        {"hard link", {Entry::hardLink, "farolivent/hard", "farolivent/Farolivent"}},
        {"character device", {Entry::device, "farolivent/null"}},
        {"fifo", {Entry::fifo, "farolivent/pipe"}},
    };
    for (const auto& c : cases) {
        writeTarball(
            tarball,
            {{Entry::folder, "farolivent/", "", 0755}, {Entry::file, "farolivent/Farolivent", "", 0755}, c.bad});
        // Caught by hand instead of with EXPECT_THROW, because the failure kind and the message
        // are checked too.
        try {
            fv::extractUpdateArchive(tarball, target);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const fv::UpdateError& error) {
            EXPECT_EQ(error.failure, fv::UpdateFailure::install) << c.what;
            EXPECT_EQ(error.message, s("The update was not installed: the archive could not be unpacked.")) << c.what;
        }
        // Nothing is written when one entry is refused, inside or outside.
        EXPECT_TRUE(QDir(target).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            << c.what;
        EXPECT_EQ(outsideTarget(), QStringList()) << c.what;
    }
}

// The link "." in farolivent/ stands for that folder itself, so lib/libx.so would end up as
// farolivent/libx.so. That is still inside the target, yet the archive must be refused.
TEST_F(UpdateArchive, RefusesWritingThroughALinkOfTheArchive)
{
    // The link itself points inside; the entry after it would write through it.
    writeTarball(tarball,
                 {{Entry::folder, "farolivent/", "", 0755},
                  {Entry::link, "farolivent/lib", "."},
                  {Entry::file, "farolivent/lib/libx.so"}});
    EXPECT_THROW(fv::extractUpdateArchive(tarball, target), fv::UpdateError);
    EXPECT_EQ(outsideTarget(), QStringList());
}

TEST_F(UpdateArchive, ExtractsFilesFoldersAndInnerLinksWithoutSetIdBits)
{
    writeTarball(tarball,
                 {{Entry::folder, "farolivent/", "", 0755},
                  {Entry::file, "farolivent/Farolivent", "", 04755},
                  {Entry::folder, "farolivent/lib", "", 0755},
                  {Entry::file, "farolivent/lib/libfarolivent-core.so", "", 0644},
                  {Entry::link, "farolivent/lib/core.so", "libfarolivent-core.so"}});
    fv::extractUpdateArchive(tarball, target);

    const QString top = target + s("/farolivent");
    QFile app(top + s("/Farolivent"));
    ASSERT_TRUE(app.open(QIODevice::ReadOnly));
    EXPECT_EQ(app.readAll(), QByteArray("content of farolivent/Farolivent"));
    // stat is used because Qt's file permissions do not report the set-user-ID bit. Mode 04755
    // must lose that bit and keep the owner's execute bit.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(app.fileName()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & S_ISUID, 0u);
    EXPECT_NE(info.st_mode & S_IXUSR, 0u);
    // symLinkTarget() returns an absolute path even for a relative link, hence the absolute path
    // on the other side.
    EXPECT_EQ(QFileInfo(top + s("/lib/core.so")).symLinkTarget(),
              QFileInfo(top + s("/lib/libfarolivent-core.so")).absoluteFilePath());
    EXPECT_EQ(outsideTarget(), QStringList());
}

// Garbage and a missing file end in the same exception type, so a caller needs one handler for
// both.
TEST_F(UpdateArchive, UnreadableArchiveIsRefused)
{
    fvtest::writeFile(tarball, "not a tarball at all");
    EXPECT_THROW(fv::checkUpdateArchive(tarball), fv::UpdateError);
    EXPECT_THROW(fv::checkUpdateArchive(dir.filePath(s("missing.tar.gz"))), fv::UpdateError);
}

} // namespace
