#include "updates/update_archive.h"

#include "updates/update_types.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace fv {

namespace {

constexpr size_t readBlockBytes = 64 * 1024;

UpdateError unpackFailed()
{
    return UpdateError(UpdateFailure::install,
                       QStringLiteral("The update was not installed: the archive could not be unpacked."));
}

struct ReaderDeleter {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
using Reader = std::unique_ptr<archive, ReaderDeleter>;

struct WriterDeleter {
    void operator()(archive* writer) const { archive_write_free(writer); }
};
using Writer = std::unique_ptr<archive, WriterDeleter>;

Reader openArchive(const QString& path)
{
    Reader reader(archive_read_new());
    if (!reader)
        throw unpackFailed();
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_filename(reader.get(), QFile::encodeName(path).constData(), readBlockBytes) != ARCHIVE_OK)
        throw unpackFailed();
    return reader;
}

// The entry's path split into its parts, with a trailing "/" and "." parts dropped; none when
// it is absolute, empty or holds "..".
std::optional<QStringList> relativeParts(const char* raw)
{
    if (!raw)
        return std::nullopt;
    const QString path = QFile::decodeName(raw);
    if (path.isEmpty() || path.startsWith(u'/') || path.contains(u'\\') || path.contains(QChar(0)))
        return std::nullopt;
    QStringList parts;
    for (const QString& part : path.split(u'/')) {
        if (part.isEmpty() || part == u".")
            continue;
        if (part == u"..")
            return std::nullopt;
        parts.append(part);
    }
    if (parts.isEmpty())
        return std::nullopt;
    return parts;
}

// Whether a link target stays below the folder: relative, without "..".
bool safeLinkTarget(const char* raw)
{
    if (!raw || !*raw)
        return false;
    const QString target = QFile::decodeName(raw);
    if (target.startsWith(u'/') || target.contains(u'\\'))
        return false;
    for (const QString& part : target.split(u'/'))
        if (part == u"..")
            return false;
    return true;
}

// The relative path the entry may take, or a refusal. `links` gathers the links seen so far,
// through which no later entry may pass.
QString checkedEntry(archive_entry* entry, QSet<QString>& links)
{
    if (archive_entry_hardlink(entry))
        throw unpackFailed();
    const auto parts = relativeParts(archive_entry_pathname(entry));
    if (!parts)
        throw unpackFailed();
    QString walked;
    for (qsizetype i = 0; i + 1 < parts->size(); ++i) {
        walked += (walked.isEmpty() ? QString() : QStringLiteral("/")) + parts->at(i);
        if (links.contains(walked))
            throw unpackFailed();
    }
    const QString path = parts->join(u'/');
    switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR:
        if (links.contains(path))
            throw unpackFailed();
        break;
    case AE_IFLNK:
        if (!safeLinkTarget(archive_entry_symlink(entry)))
            throw unpackFailed();
        links.insert(path);
        break;
    default:
        throw unpackFailed(); // devices, FIFOs, sockets
    }
    return path;
}

void checkAll(const QString& archivePath)
{
    Reader reader = openArchive(archivePath);
    QSet<QString> links;
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            return;
        if (status != ARCHIVE_OK)
            throw unpackFailed();
        checkedEntry(entry, links);
        if (archive_read_data_skip(reader.get()) != ARCHIVE_OK)
            throw unpackFailed();
    }
}

} // namespace

void checkUpdateArchive(const QString& archive)
{
    checkAll(archive);
}

void extractUpdateArchive(const QString& archivePath, const QString& folder)
{
    checkAll(archivePath);

    Reader reader = openArchive(archivePath);
    Writer writer(archive_write_disk_new());
    if (!writer)
        throw unpackFailed();
    // No owners, no set-id bits (ARCHIVE_EXTRACT_PERM stays off, so modes pass the umask and
    // lose set-id and sticky bits), nothing written through a link, no "..", and nothing that is
    // already there replaced. Entries are written under the folder's resolved path (absolute,
    // so libarchive's own refusal of absolute paths cannot be used; the check above refuses
    // them in the archive), which holds no link that the link check would trip over.
    const QString base = QFileInfo(folder).canonicalFilePath();
    if (base.isEmpty() || !QFileInfo(base).isDir())
        throw unpackFailed();
    archive_write_disk_set_options(writer.get(),
                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT
                                       | ARCHIVE_EXTRACT_NO_OVERWRITE | ARCHIVE_EXTRACT_TIME);
    QSet<QString> links;
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK)
            throw unpackFailed();
        // The archive is checked again entry by entry: it is read anew and must not differ.
        const QString relative = checkedEntry(entry, links);
        const QByteArray target = QFile::encodeName(base + u'/' + relative);
        archive_entry_set_pathname(entry, target.constData());
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        archive_entry_set_uid(entry, 0);
        archive_entry_set_gid(entry, 0);
        archive_entry_set_uname(entry, nullptr);
        archive_entry_set_gname(entry, nullptr);
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            throw unpackFailed();
        if (archive_entry_size(entry) > 0) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
                if (read == ARCHIVE_EOF)
                    break;
                if (read != ARCHIVE_OK)
                    throw unpackFailed();
                if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
                    throw unpackFailed();
            }
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            throw unpackFailed();
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        throw unpackFailed();
}

} // namespace fv
