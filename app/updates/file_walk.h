#pragma once
// Looking at the file system without following links, for the update code that must never be
// led out of a folder by one.
#include <QString>
#include <QStringList>
#include <optional>

namespace fv {

enum class EntryKind { missing, directory, file, link, other };

// What lies at `path` itself (a link is a link, wherever it points).
EntryKind entryKind(const QString& path);
// The names in a directory (without "." and ".."); none when it cannot be listed completely.
std::optional<QStringList> listDirectory(const QString& path);
// Deletes a directory and everything in it without following any link inside it (links are
// removed as links). Errors are ignored; gives whether nothing is left at the path.
bool removeTree(const QString& path);

} // namespace fv
