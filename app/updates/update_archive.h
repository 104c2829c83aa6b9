#pragma once
// Unpacking a verified .tar.gz update. The archive is read twice: first every entry is
// checked, and nothing is written when one is refused; then it is extracted with the safe
// flags, without owners and without set-id bits. Refused: absolute paths, ".." anywhere in a
// path, paths that pass through an entry that is a link, hard links, devices, FIFOs and
// sockets, and links whose target is absolute or holds "..".
#include <QString>

namespace fv {

// Throws UpdateError install "The update was not installed: the archive could not be
// unpacked." (and logs nothing of the content) when an entry is refused or the archive is
// unreadable.
void checkUpdateArchive(const QString& archive);

// Checks the archive, then extracts it into `folder`, an existing directory. On a failure
// during extraction, what was written stays in `folder` for the caller to delete.
void extractUpdateArchive(const QString& archive, const QString& folder);

} // namespace fv
