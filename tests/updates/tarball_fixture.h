#pragma once
// Update tarballs written with libarchive the way a packer would, and a snapshot of a folder
// (every entry, its kind, its bytes or link target) to prove that a failed install changed
// nothing.
#include "folder_fixture.h"

#include <archive.h>
#include <archive_entry.h>

#include <QMap>

namespace fvtest {

struct TarEntry {
    enum Kind { file, folder, link };
    Kind kind = file;
    QString path;
    QByteArray content; // of a file; the target of a link
    int mode = 0644;
};

inline void writeTarEntries(const QString& path, const std::vector<TarEntry>& entries)
{
    archive* writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    archive_write_set_format_pax_restricted(writer);
    ASSERT_EQ(archive_write_open_filename(writer, QFile::encodeName(path).constData()), ARCHIVE_OK);
    for (const TarEntry& e : entries) {
        archive_entry* entry = archive_entry_new();
        const QByteArray name = e.path.toUtf8();
        archive_entry_set_pathname(entry, name.constData());
        archive_entry_set_perm(entry, e.kind == TarEntry::folder ? 0755 : e.mode);
        switch (e.kind) {
        case TarEntry::file:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, e.content.size());
            break;
        case TarEntry::folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case TarEntry::link:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.content.constData());
            break;
        }
        ASSERT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << name.constData();
        if (e.kind == TarEntry::file && !e.content.isEmpty())
            archive_write_data(writer, e.content.constData(), size_t(e.content.size()));
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
}

// The entries of a folder install under `top` as a release tarball holds them; each file's
// bytes name the file and `version`.
inline std::vector<TarEntry> bundleEntries(const QString& top, const QByteArray& version,
                                           const QStringList& files = bundleFiles)
{
    std::vector<TarEntry> entries{{TarEntry::folder, top, {}}};
    QByteArray list = "# Farolivent bundle files v1\n";
    for (const QString& file : files) {
        entries.push_back({TarEntry::file, top + u'/' + file, file.toUtf8() + ' ' + version, 0755});
        list += file.toUtf8() + '\n';
    }
    entries.push_back({TarEntry::file, top + u"/.farolivent-files", list});
    return entries;
}

// path -> "d", "f:<bytes>" or "l:<target>", for everything under `folder` (links not followed).
inline QMap<QString, QByteArray> snapshot(const QString& folder)
{
    QMap<QString, QByteArray> entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString relative = QDir(folder).relativeFilePath(path);
        if (info.isSymLink()) {
            entries.insert(relative, "l:" + QFile::encodeName(info.symLinkTarget()));
        } else if (info.isDir()) {
            entries.insert(relative, "d");
        } else {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            entries.insert(relative, "f:" + file.readAll());
        }
    }
    return entries;
}

} // namespace fvtest
