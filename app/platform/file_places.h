#pragma once
// Where received files go and what is known about them: the user's Downloads folder (XDG user
// directories), a private staging folder for files that wait for their user, the free space of
// a folder's file system, and the mark on a file that it came from another computer (the
// extended attribute "user.farolivent.quarantine"). Tests use a double with folders of their own.
#include <QString>
#include <QtGlobal>
#include <optional>

namespace fv {

class FilePlaces {
public:
    virtual ~FilePlaces() = default;
    // The Downloads folder when it exists; none when there is none or it is not a folder.
    virtual std::optional<QString> downloadsDirectory() = 0;
    // A folder only this user may read, for received files not saved yet.
    virtual QString stagingDirectory() = 0;
    // Bytes free for this user on the file system that holds `path`; none when unknown.
    virtual std::optional<qint64> freeBytesOf(const QString& path) = 0;
    // Marks a saved file as downloaded; whether the mark was written.
    virtual bool markDownloaded(const QString& path) = 0;
};

// The attribute's value: "0081;{seconds since 1970 in lower-case hex};Farolivent;".
QByteArray quarantineValue(qint64 secondsSinceEpoch);
inline constexpr const char* quarantineAttribute = "user.farolivent.quarantine";

class LinuxFilePlaces : public FilePlaces {
public:
    std::optional<QString> downloadsDirectory() override;
    QString stagingDirectory() override;
    std::optional<qint64> freeBytesOf(const QString& path) override;
    bool markDownloaded(const QString& path) override;
};

} // namespace fv
