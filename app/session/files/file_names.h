#pragma once
// Names of files that come from elsewhere: a peer's offer, a picked file, a label for a capture.
// A received name is cut down to one harmless last path part that Linux can store with room for
// a " (999)" number; programs are told apart by their extension.
#include <QString>

namespace fv::files {

// Linux stores at most 255 bytes per name; a cleaned name keeps room for " (999)".
inline constexpr qsizetype maxNameBytes = 255;
inline constexpr qsizetype numberRoomBytes = 6;

// The last part of `name` after any "/" or "\", without control and format characters (Unicode
// Cc and Cf, the line and paragraph separators, lone surrogates), trimmed, at most 255 code
// points and 249 UTF-8 bytes (the extension kept, cut on a character boundary); "download"
// when nothing is left. "." and ".." come back as they are: a caller refuses them.
QString safeFileName(const QString& name);

// A name that is a program, script or shortcut by its extension (trailing dots and blanks
// ignored, any case).
bool programFile(const QString& name);
QString programWarning(const QString& name);

// A name split at its last "." when that is not the first character: "a.tar.gz" is
// ("a.tar", ".gz"); ".bashrc" and "notes" have no extension.
struct NameParts {
    QString stem;
    QString extension; // with its dot, or empty
};
NameParts splitName(const QString& name);
// stem + " (" + number + ")" + extension.
QString numberedName(const QString& name, int number);

// Whether `name` can be used as one entry of a folder: not empty, not "." or "..", no "/" and
// no NUL.
bool plainEntryName(const QString& name);

} // namespace fv::files
