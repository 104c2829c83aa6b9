#pragma once
// The receiving side of one file: the checks on an offer, the file written and hashed chunk by
// chunk as data arrives (under a temporary name in the folder it is meant for), its check on
// completion, and the saving of a verified file: by the host into Downloads on its own, or where
// the user chooses.
#include "session/files/file_messages.h"
#include "session/files/file_panels.h"
#include "session/files/file_store.h"
#include "session/files/file_texts.h"

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>

namespace fv {
class FilePlaces;
}

namespace fv::files {

struct FileOffer {
    QString transferId;
    QString name; // cleaned
    qint64 size = 0;
    QString sha256; // 64 lower-case hexadecimal digits

    // Fails with the FormatError "Invalid file offer" for a size outside 0..100 MiB, a name
    // that cleans to "." or "..", or a digest that is not 64 lower-case hexadecimal digits.
    static FileOffer make(QString transferId, const QString& name, qint64 size, QString sha256,
                          qint64 limit = maxFileBytes);
};

// What to do with a "file.offer".
struct OfferCheck {
    enum class Verdict { Ignore, Refuse, Consider };
    Verdict verdict = Verdict::Ignore;
    QString reason; // with Refuse: "not_allowed", "busy", "too_large" or "failed"
    std::optional<FileOffer> offer;
};
// `directionAllowed`: files may come in now; `busy`: a transfer is under way either way or a
// received file waits.
// `limit`: the largest size accepted.
OfferCheck checkOffer(const Json& message, bool directionAllowed, bool busy, qint64 limit = maxFileBytes);

// The rules that stop accepting without asking, in the order they are tested.
enum class WithoutAskingStop { None, Count, Total, Folder, Space };
inline constexpr int withoutAskingMaxFiles = 20;
inline constexpr qint64 withoutAskingMaxBytes = 2147483648;
inline constexpr qint64 keepFreeBytes = 1073741824;
// `places` only on the host, which saves into its Downloads folder on its own.
WithoutAskingStop withoutAskingStop(int count, qint64 bytes, qint64 size, FilePlaces* places);
QString withoutAskingRefusal(WithoutAskingStop stop);
QString withoutAskingStopText(WithoutAskingStop stop);

class ReceivedFile;

class IncomingFile {
public:
    explicit IncomingFile(FileOffer offer) : m_offer(std::move(offer)) {}
    const FileOffer& offer() const { return m_offer; }
    bool accepted() const { return m_file != nullptr; }
    qint64 received() const { return m_file ? m_file->size() : 0; }

    // Starts the file under a temporary name in `folder`.
    void accept(const Folder& folder);
    // One data frame: the state error "Unexpected file data" before acceptance, for a frame
    // over 16384 bytes or past the offered size; a FileSystemError when writing fails. The
    // file is dropped on any failure.
    void add(const QByteArray& chunk);
    // The verified file: "Incomplete file" when not accepted or short, "Checksum mismatch" when
    // the digest differs (both state errors; the data is removed).
    std::unique_ptr<ReceivedFile> finish();

private:
    FileOffer m_offer;
    std::unique_ptr<TempFile> m_file;
};

// A verified file not saved yet. Dropping it removes its data.
class ReceivedFile {
public:
    ReceivedFile(FileOffer offer, std::unique_ptr<TempFile> file) : m_offer(std::move(offer)), m_file(std::move(file))
    {
    }
    const QString& name() const { return m_offer.name; }
    const QString& transferId() const { return m_offer.transferId; }
    qint64 size() const { return m_offer.size; }
    const Folder& folder() const { return m_file->folder(); }

    // Gives the data its name in `target`: moved when it already lies there, else copied and
    // checked again. The path written. FileSystemError, or a StateError for "Integrity mismatch"
    // and "No free file name next to {name}".
    QString saveAs(const Folder& target, const QString& name, Naming naming);

private:
    FileOffer m_offer;
    std::unique_ptr<TempFile> m_file;
};

// Where a received file is written while it arrives: the host's Downloads folder (its
// "Farolivent" subfolder when accepted without asking), or the private staging folder on the
// controller and whenever Downloads cannot be used.
Folder receiveFolder(FilePlaces& places, bool host, bool withoutAsking);
QString downloadsLabel(bool withoutAsking);
// At start-up: removes the temporary files an earlier run left in the staging folder, Downloads
// and Downloads/Farolivent (never following a link); how many.
int removeLeftTemporaries(FilePlaces& places);

// The host's own save into Downloads (or Downloads/Farolivent when accepted without asking).
struct DownloadsSave {
    std::optional<QString> path; // none when not saved
    QString shownName;
    QString label;
    QString folderPath;
    QString failure; // with no path: what to tell, the tail added; empty for an unexplained failure
};
// `tail`: "It was discarded." or "Choose where to save it.".
DownloadsSave saveToDownloads(ReceivedFile& file, FilePlaces& places, bool withoutAsking, const QString& tail);

// Where a save the user chose goes: the path as it is when nothing is there; else the user is
// asked, and the answer is a replace or the first free numbered name next to it.
struct SaveTarget {
    QString folder;
    QString name;
    Naming naming = Naming::FreeName;
    QString path() const { return folder.endsWith(u'/') ? QString(folder + name) : QString(folder + u'/' + name); }
};
QCoro::Task<SaveTarget> saveTarget(QString path, ReplaceQuestion* question);

// Saving a held file where the user chooses.
struct KeptSave {
    enum class Outcome { Saved, Cancelled, Failed };
    Outcome outcome = Outcome::Cancelled;
    QString path;
    QString message; // "Saved {name}; SHA-256 verified", or the failure text without its tail
    QString text(const QString& tail) const { return outcome == Outcome::Failed ? message + u' ' + tail : message; }
};
QCoro::Task<KeptSave> saveKeptFile(ReceivedFile& file, SavePanel& panel, ReplaceQuestion* question, FilePlaces& places);

} // namespace fv::files
