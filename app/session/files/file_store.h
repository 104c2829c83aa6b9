#pragma once
// Writing files so that nothing is followed and nothing is lost. A folder is opened once and
// every name in it is used relative to that descriptor, with links never followed. Content goes
// to a hidden temporary name in the target folder; only after its SHA-256 digest matches does it
// take its final name: atomically and never over an existing entry for a free name, or over the
// old file in one rename for a replace. A temporary file is removed when it is dropped, and
// `removeTemporaries` clears those a crash left behind. Files are created 0666 less the umask,
// never executable.
#include "platform/errors.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>
#include <memory>
#include <optional>

namespace fv::files {

// A failure of the file system: the operating system's error number (0 when the failure is one
// of these rules, such as "Not a folder") and the path it concerns.
class FileSystemError : public ClientError {
public:
    FileSystemError(QString text, QString path, int errorNumber);
    static FileSystemError fromErrno(int errorNumber, QString path);
    const QString& path() const { return m_path; }
    int errorNumber() const { return m_errorNumber; }

private:
    QString m_path;
    int m_errorNumber;
};

// An open folder. Copies share the descriptor.
class Folder {
public:
    // Opens the folder at `path` (links in the path itself are followed: it is the user's
    // choice); with `create`, missing folders are made first.
    static Folder open(const QString& path, bool create = false);
    // A private folder (0700, owned by this user, not a link), made when missing.
    static Folder openPrivate(const QString& path);
    // The entry `name` of this folder as a folder, made when missing with `create`. A link or
    // anything but a folder there fails with "Not a folder".
    Folder subfolder(const QString& name, bool create) const;

    int fd() const { return m_fd ? *m_fd : -1; }
    const QString& path() const { return m_path; }
    QString pathOf(const QString& name) const;
    // Anything at `name` (a file, a folder, a link, dangling or not).
    bool has(const QString& name) const;
    bool sameAs(const Folder& other) const;
    // Removes the temporary files this code leaves behind (from an earlier run); how many.
    int removeTemporaries() const;

private:
    Folder(std::shared_ptr<int> fd, QString path) : m_fd(std::move(fd)), m_path(std::move(path)) {}
    std::shared_ptr<int> m_fd;
    QString m_path;
};

// Whether `name` is one of the temporary names used here.
bool temporaryName(const QString& name);

// How a file takes its final name.
enum class Naming {
    FreeName, // the name, else "stem (1).ext" … "stem (999).ext"
    Numbered, // "stem (1).ext" … "stem (999).ext" (the user chose to keep both)
    FromTwo,  // the name, else "stem (2).ext" … "stem (999).ext"
    Replace,  // the name, replacing what is there in one step
};

// A file being written under a temporary name in a folder. The digest covers every byte
// written. Destroying it before `publish` removes the temporary file.
class TempFile {
public:
    explicit TempFile(Folder folder);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    void write(const char* data, qint64 size);
    void write(const QByteArray& data) { write(data.constData(), data.size()); }
    qint64 size() const { return m_size; }
    // Lower-case hexadecimal SHA-256 of what was written so far.
    QString sha256() const;
    // Reads back `size` bytes at `offset` (for a copy elsewhere).
    QByteArray read(qint64 offset, qint64 size) const;
    const Folder& folder() const { return m_folder; }

    // Flushes to disk, checks the digest against `expectedSha256` and gives the file its name
    // in the folder; the name it took. Fails with "Integrity mismatch" when the digest differs,
    // and when no name is free with "No free file name" (FreeName, Numbered) or "Too many files
    // with that name" (FromTwo). On a failure the temporary file is removed, or with Keep stays
    // as it was when no name could be given (so that a verified file is not lost).
    enum class OnFailure { Remove, Keep };
    QString publish(const QString& name, Naming naming, const QString& expectedSha256,
                    OnFailure onFailure = OnFailure::Remove);
    bool published() const { return m_published; }
    void discard();

private:
    void fail();
    bool placeAt(const QString& candidate, bool replace, OnFailure onFailure);

    Folder m_folder;
    QString m_name;
    int m_fd = -1;
    qint64 m_size = 0;
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
    bool m_published = false;
};

// Writes `bytes` under the first free name of `name` (then "stem (1).ext" … "(999)") in the
// folder at `folderPath`; the full path written.
QString writeNewFile(const QString& folderPath, const QString& name, const QByteArray& bytes);
// Writes `bytes` under `name` or "stem (2).ext" … "(999)" in the folder at `folderPath`, made
// with its parents when missing; never replaces anything. The full path written.
QString writeUnique(const QString& folderPath, const QString& name, const QByteArray& bytes);

QString sha256Hex(const QByteArray& bytes);

} // namespace fv::files
