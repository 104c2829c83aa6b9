/*
 * Takes one incoming file from its offer to its final place on disk. checkOffer turns the message
 * into a verdict and, when it is worth considering, a validated FileOffer, around which an
 * IncomingFile is built. That object needs accept, then add for the data in order, then finish,
 * which hands the temporary file over to a ReceivedFile once size and digest match.
 * saveToDownloads and saveKeptFile both save through ReceivedFile::saveAs, which avoids a copy
 * when receiveFolder already put the data in the target folder.
 */
#include "session/files/incoming_file.h"

#include "platform/file_places.h"
#include "session/files/file_names.h"
#include "session/files/file_texts.h"

#include <QFile>
#include <QRegularExpression>

#include <sys/stat.h>

namespace fv::files {

namespace {

// 1 MiB, the most that saveAs asks for in one read while copying.
constexpr qint64 copyBlock = 1 << 20;

bool lowerHexDigest(const QString& text)
{
    // finish() compares digests as text, where case matters, so upper-case digits are turned down
    // at the offer already.
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{64}$"));
    return pattern.match(text).hasMatch();
}

QString withFullStop(const QString& text)
{
    return text.endsWith(u'.') ? text : text + u'.';
}

const QString subfolderName = QStringLiteral("Farolivent");

} // namespace

FileOffer FileOffer::make(QString transferId, const QString& name, qint64 size, QString sha256, qint64 limit)
{
    const QString cleaned = safeFileName(name);
    // The name is tested after cleaning, since the cleaned form is the one that gets stored. Size
    // 0 passes: an empty file is a valid offer.
    if (size < 0 || size > limit || cleaned == u"." || cleaned == u".." || !lowerHexDigest(sha256))
        throw FormatError(QStringLiteral("Invalid file offer"));
    return {std::move(transferId), cleaned, size, std::move(sha256)};
}

OfferCheck checkOffer(const Json& message, bool directionAllowed, bool busy, qint64 limit)
{
    using Verdict = OfferCheck::Verdict;
    const std::optional<QString> transferId = stringField(message, "transferId");
    // Without a usable id the default OfferCheck is returned, whose verdict is Ignore, not Refuse.
    if (!transferId || transferId->isEmpty() || transferId->size() > 128)
        return {};
    // The order of the tests decides which reason is given: a malformed offer that arrives during
    // another transfer is refused as "busy", not as "failed".
    if (!directionAllowed)
        return {Verdict::Refuse, QStringLiteral("not_allowed"), std::nullopt};
    if (busy)
        return {Verdict::Refuse, QStringLiteral("busy"), std::nullopt};
    const auto size = message.find("size");
    const bool integer = size != message.end() && (size->is_number_integer() || size->is_number_unsigned());
    // Unsigned values are compared as quint64. Read as qint64, a size of 2^63 would turn negative,
    // pass this test and end up as "failed" instead of "too_large".
    if (integer && (size->is_number_unsigned() ? size->get<quint64>() > quint64(limit) : size->get<qint64>() > limit))
        return {Verdict::Refuse, QStringLiteral("too_large"), std::nullopt};
    const std::optional<QString> name = stringField(message, "name");
    const std::optional<QString> sha256 = stringField(message, "sha256");
    if (!name || !integer || !sha256)
        return {Verdict::Refuse, QStringLiteral("failed"), std::nullopt};
    try {
        // make() checks the size again, which is where a negative one is caught; its FormatError
        // becomes a refusal and does not leave this function.
        return {Verdict::Consider, QString(), FileOffer::make(*transferId, *name, size->get<qint64>(), *sha256, limit)};
    } catch (const FormatError&) {
        return {Verdict::Refuse, QStringLiteral("failed"), std::nullopt};
    }
}

WithoutAskingStop withoutAskingStop(int count, qint64 bytes, qint64 size, FilePlaces* places)
{
    // `count` leaves out the file being offered: at 19 one more may come, at 20 none.
    if (count >= withoutAskingMaxFiles)
        return WithoutAskingStop::Count;
    // Reaching the limit exactly is allowed. With 2000 MiB taken, a 100 MiB file makes 2100 MiB,
    // more than 2048 MiB, and stops.
    if (size + bytes > withoutAskingMaxBytes)
        return WithoutAskingStop::Total;
    if (!places)
        return WithoutAskingStop::None;
    const std::optional<QString> downloads = places->downloadsDirectory();
    if (!downloads || downloads->isEmpty())
        return WithoutAskingStop::Folder;
    const std::optional<qint64> free = places->freeBytesOf(*downloads);
    // Unknown free space counts as too little. With 1100000000 bytes free, a file of 104857600
    // would leave 995142400, below the 1073741824 to be kept.
    if (!free || *free - size < keepFreeBytes)
        return WithoutAskingStop::Space;
    return WithoutAskingStop::None;
}

QString withoutAskingRefusal(WithoutAskingStop stop)
{
    switch (stop) {
    case WithoutAskingStop::Count:
    case WithoutAskingStop::Total:
        return QStringLiteral("not_allowed");
    case WithoutAskingStop::Folder:
        return QStringLiteral("failed");
    case WithoutAskingStop::Space:
        return QStringLiteral("too_large");
    case WithoutAskingStop::None:
        break;
    }
    return {};
}

// The limits are spelled out in these texts and have to change together with
// withoutAskingMaxFiles, withoutAskingMaxBytes and keepFreeBytes.
QString withoutAskingStopText(WithoutAskingStop stop)
{
    switch (stop) {
    case WithoutAskingStop::Count:
        return QStringLiteral("Files are accepted without asking for at most 20 files a session.");
    case WithoutAskingStop::Total:
        return QStringLiteral("Files are accepted without asking for at most 2 GiB a session.");
    case WithoutAskingStop::Folder:
        return QStringLiteral("This desk has no Downloads folder.");
    case WithoutAskingStop::Space:
        return QStringLiteral("Downloads would have less than 1 GiB free.");
    case WithoutAskingStop::None:
        break;
    }
    return {};
}

void IncomingFile::accept(const Folder& folder)
{
    // A repeated call keeps the file already begun and its data; the new `folder` is then ignored.
    if (!m_file)
        m_file = std::make_unique<TempFile>(folder);
}

void IncomingFile::add(const QByteArray& chunk)
{
    // Checked before writing, so the temporary file does not grow past the offered size. Dropping
    // it makes accepted() false, and later chunks fail here as well.
    if (!m_file || chunk.size() > chunkBytes || m_file->size() + chunk.size() > m_offer.size) {
        m_file.reset();
        throw StateError(QStringLiteral("Unexpected file data"));
    }
    try {
        m_file->write(chunk);
    } catch (...) {
        m_file.reset();
        throw;
    }
}

std::unique_ptr<ReceivedFile> IncomingFile::finish()
{
    // Moved out first, so each throw below destroys the data with the local pointer, and a second
    // call reports "Incomplete file".
    std::unique_ptr<TempFile> file = std::move(m_file);
    if (!file || file->size() != m_offer.size)
        throw StateError(QStringLiteral("Incomplete file"));
    if (file->sha256() != m_offer.sha256)
        throw StateError(QStringLiteral("Checksum mismatch"));
    return std::make_unique<ReceivedFile>(m_offer, std::move(file));
}

QString ReceivedFile::saveAs(const Folder& target, const QString& name, Naming naming)
{
    if (!m_file || m_file->published())
        throw StateError(QStringLiteral("The received file is no longer there"));
    // Same folder: the temporary file itself gets the name, and OnFailure::Keep is asked for so
    // that a failed attempt need not cost the only copy. Otherwise a second temporary file is
    // filled in `target`, and the received one stays unpublished.
    if (target.sameAs(m_file->folder()))
        return m_file->publish(name, naming, m_offer.sha256, TempFile::OnFailure::Keep);
    TempFile copy(target);
    // The last block is cut to what is left: 2.5 MiB is copied as 1, 1 and 0.5 MiB.
    for (qint64 offset = 0; offset < m_file->size(); offset += copyBlock)
        copy.write(m_file->read(offset, qMin(copyBlock, m_file->size() - offset)));
    return copy.publish(name, naming, m_offer.sha256);
}

Folder receiveFolder(FilePlaces& places, bool host, bool withoutAsking)
{
    if (host) {
        const std::optional<QString> downloads = places.downloadsDirectory();
        if (downloads && !downloads->isEmpty()) {
            try {
                const Folder folder = Folder::open(*downloads);
                return withoutAsking ? folder.subfolder(subfolderName, true) : folder;
            } catch (const FileSystemError&) {
                // Saving there fails again at the end and says why; the data waits in staging.
            }
        }
    }
    return Folder::openPrivate(places.stagingDirectory());
}

QString downloadsLabel(bool withoutAsking)
{
    // The first label spells out subfolderName; the two have to stay alike.
    return withoutAsking ? QStringLiteral("Downloads/Farolivent") : QStringLiteral("Downloads");
}

int removeLeftTemporaries(FilePlaces& places)
{
    int removed = 0;
    // Takes a function that opens the folder, not a Folder, so that a failure to open is caught
    // here too and the other places are still cleaned.
    auto clean = [&](auto openFolder) {
        try {
            removed += openFolder().removeTemporaries();
        } catch (const FileSystemError&) {
            // Nothing there, or not ours to clean.
        }
    };
    clean([&] { return Folder::openPrivate(places.stagingDirectory()); });
    const std::optional<QString> downloads = places.downloadsDirectory();
    if (downloads && !downloads->isEmpty()) {
        clean([&] { return Folder::open(*downloads); });
        clean([&] { return Folder::open(*downloads).subfolder(subfolderName, false); });
    }
    return removed;
}

DownloadsSave saveToDownloads(ReceivedFile& file, FilePlaces& places, bool withoutAsking, const QString& tail)
{
    DownloadsSave result;
    result.label = downloadsLabel(withoutAsking);
    const std::optional<QString> downloads = places.downloadsDirectory();
    if (!downloads || downloads->isEmpty()) {
        result.failure = file.name() + QStringLiteral(" could not be saved: this desk has no Downloads folder. ")
            + tail;
        return result;
    }
    // Set before the attempt because the failure text below needs it: fileSaveMessage names the
    // last part but one, so the file name is appended there.
    result.folderPath = withoutAsking ? *downloads + u'/' + subfolderName : *downloads;
    try {
        const Folder folder = Folder::open(*downloads);
        const Folder target = withoutAsking ? folder.subfolder(subfolderName, true) : folder;
        const QString path = file.saveAs(target, file.name(), Naming::FreeName);
        places.markDownloaded(path);
        result.path = path;
        // Taken from the path written, not from the offer, so it shows the name the file really
        // got.
        result.shownName = safeFileName(path.mid(path.lastIndexOf(u'/') + 1));
    } catch (const FileSystemError& error) {
        result.failure = fileSaveMessage(error.errorNumber(), file.name(), result.folderPath + u'/' + file.name(),
                                         tail);
    } catch (const ClientError&) {
        // The data no longer matched its digest: nothing to name.
    }
    return result;
}

QCoro::Task<SaveTarget> saveTarget(QString path, ReplaceQuestion* question)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    // The folder keeps its slash, so "/x.txt" gives "/" and not an empty folder;
    // SaveTarget::path() allows for that.
    SaveTarget target{path.left(slash + 1), path.mid(slash + 1), Naming::FreeName};
    struct stat st {};
    // lstat does not follow links, so even a link that leads nowhere counts as an existing file
    // and brings up the question.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        co_return target;
    bool replace = false;
    if (question) {
        auto asked = question->confirmReplace(path);
        replace = co_await std::move(asked);
    }
    // With nobody to ask, `replace` stays false and the existing file is kept.
    target.naming = replace ? Naming::Replace : Naming::Numbered;
    co_return target;
}

// The references and `question` are used after the coroutine resumes, so what they refer to has to
// outlive the task.
QCoro::Task<KeptSave> saveKeptFile(ReceivedFile& file, SavePanel& panel, ReplaceQuestion* question, FilePlaces& places)
{
    const QString name = file.name();
    KeptSave result;
    auto chosenTask = panel.chooseSaveLocation(name);
    const std::optional<QString> chosen = co_await std::move(chosenTask);
    if (!chosen || chosen->isEmpty())
        co_return result;
    auto targetTask = saveTarget(*chosen, question);
    const SaveTarget target = co_await std::move(targetTask);
    // Failed is set ahead of the attempt and turned into Saved after it, so the handlers need only
    // supply the message.
    result.outcome = KeptSave::Outcome::Failed;
    try {
        const QString path = file.saveAs(Folder::open(target.folder), target.name, target.naming);
        places.markDownloaded(path);
        result.outcome = KeptSave::Outcome::Saved;
        result.path = path;
        result.message = QStringLiteral("Saved ") + safeFileName(path.mid(path.lastIndexOf(u'/') + 1))
            + QStringLiteral("; SHA-256 verified");
    } catch (const FileSystemError& error) {
        result.message = fileSaveMessage(error.errorNumber(), name, target.path(), QString()).trimmed();
    } catch (const ClientError& error) {
        result.message = QStringLiteral("Could not save ") + name + QStringLiteral(": ") + withFullStop(error.text());
    }
    co_return result;
}

} // namespace fv::files
