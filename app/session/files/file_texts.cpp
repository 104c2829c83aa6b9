/*
 * Builds the sentences that tell the user how a file transfer goes, from plain values and without
 * state or I/O. Larger texts are put together from smaller ones: progress uses the percentage and
 * the size wording, the texts for dropped or refused queue entries end in one shared not-sent
 * sentence, and a failed delivery falls back on the refusal wording. Texts that speak of the peer
 * take a PeerWords, so peerWords has to settle the fallback name first.
 */
#include "session/files/file_texts.h"

#include "session/files/file_names.h"
#include "text/text_rules.h"

#include <algorithm>
#include <cerrno>

namespace fv::files {

PeerWords peerWords(const std::optional<QString>& rawName)
{
    const QString name = rawName ? trimJs(*rawName) : QString();
    // A name of nothing but white space trims to empty and counts as no name. A real name fills
    // both fields unchanged; just the fallback differs between the start and the middle of a
    // sentence.
    if (name.isEmpty())
        return {QStringLiteral("The other device"), QStringLiteral("the other device")};
    return {name, name};
}

QString humanSize(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    const char* units[] = {" KiB", " MiB", " GiB"};
    double value = double(bytes) / 1024.0;
    int unit = 0;
    // The cap on `unit` keeps the index inside the array. 104857600 bytes start as 102400.0 with
    // unit 0; one more division gives 100.0 with unit 1, so "100.0 MiB".
    while (value >= 1024.0 && unit < 2) {
        value /= 1024.0;
        ++unit;
    }
    return QString::number(value, 'f', 1) + QLatin1String(units[unit]);
}

int transferPercent(qint64 done, qint64 total)
{
    // An empty file has nothing left to move and counts as complete; this also keeps a zero out of
    // the division below.
    if (total <= 0)
        return 100;
    // The range test comes before the multiplication. The fraction is dropped, so 199 of 200 gives
    // 99 and 100 is not shown before `done` reaches `total`.
    const qint64 percent = done >= 0 && done <= total ? done * 100 / total : (done < 0 ? 0 : 100);
    return int(std::clamp<qint64>(percent, 0, 100));
}

QString transferProgress(qint64 done, const QString& name, bool sending, qint64 total)
{
    return (sending ? QStringLiteral("Sending ") : QStringLiteral("Receiving ")) + name + QStringLiteral(" · ")
        + QString::number(transferPercent(done, total)) + QStringLiteral("% of ") + humanSize(total);
}

QString fileRefusedMessage(const QString& reason, const PeerWords& peer)
{
    if (reason == u"busy")
        return peer.capital + QStringLiteral(" is busy with another transfer. Try again when it finishes.");
    if (reason == u"too_large")
        return QStringLiteral("The file is too large for ") + peer.plain + u'.';
    if (reason == u"not_allowed")
        return QStringLiteral("File transfers to ") + peer.plain + QStringLiteral(" aren't allowed.");
    if (reason == u"failed")
        return peer.capital + QStringLiteral(" could not save the file.");
    // An unknown reason ends here and is not echoed into the text.
    return peer.capital + QStringLiteral(" declined the file.");
}

bool notSavedError(const QString& error)
{
    return error.contains(QStringLiteral("not saved"), Qt::CaseInsensitive);
}

QString fileFailedMessage(const std::optional<QString>& error, const PeerWords& peer)
{
    // Tested first, so an error that mentions both "not saved" and a checksum still reports a
    // delivery. With no error at all, the words below match nothing and the general failure text
    // is used.
    if (error && notSavedError(*error))
        return QStringLiteral("Delivered, not saved");
    const QString lower = error.value_or(QString()).toLower();
    if (lower.contains(u"integrity") || lower.contains(u"checksum"))
        return peer.capital + QStringLiteral(" received a damaged copy and discarded it. Send it again.");
    return fileRefusedMessage(QStringLiteral("failed"), peer);
}

QString fileReadMessage(int errorNumber, const QString& name)
{
    if (errorNumber == ENOENT)
        return name + QStringLiteral(" no longer exists. Choose the file again.");
    if (errorNumber == EACCES || errorNumber == EPERM)
        return QStringLiteral("Farolivent can't read ") + name + QStringLiteral(": permission denied.");
    return QStringLiteral("Farolivent can't read ") + name + u'.';
}

QString queuedFilesText(int count)
{
    return count == 1 ? QStringLiteral("1 more file waiting")
                      : QString::number(count) + QStringLiteral(" more files waiting");
}

QString notSentText(int count)
{
    return count == 1 ? QStringLiteral("1 file was not sent.")
                      : QString::number(count) + QStringLiteral(" files were not sent.");
}

QString queueFullNotice(int notSent)
{
    // The 20 is written into the sentence, so a change of the queue limit has to be made here too.
    return QStringLiteral("Up to 20 files can wait to be sent. Send the rest when these are done. ")
        + notSentText(notSent);
}

QString stayedBusyText(const PeerWords& peer, int notSent)
{
    return peer.capital + QStringLiteral(" stayed busy. ") + notSentText(notSent);
}

QString busyWaitText(const PeerWords& peer, const QString& name)
{
    return peer.capital + QStringLiteral(" is busy with another transfer. ") + name
        + QStringLiteral(" is offered again when it is free.");
}

QString droppedQueueStatus(const QString& status, int count)
{
    QString kept = status;
    // Trailing white space goes first so that the full stop lands right after the last word: "Sent
    // a.txt " with 2 dropped files becomes "Sent a.txt. 2 files were not sent."
    while (!kept.isEmpty() && isJsSpace(kept.back().unicode()))
        kept.chop(1);
    if (kept.isEmpty())
        return notSentText(count);
    if (!kept.endsWith(u'.'))
        kept += u'.';
    return kept + u' ' + notSentText(count);
}

QString keptFileBlocksOffer(const PeerWords& peer, const std::optional<QString>& offeredName, const QString& keptName)
{
    const QString name = offeredName ? safeFileName(*offeredName) : QStringLiteral("a file");
    return peer.capital + QStringLiteral(" wanted to send ") + name + QStringLiteral(". Save or discard ") + keptName
        + QStringLiteral(" first, then ask for ") + name + QStringLiteral(" again.");
}

QString incomingOfferText(const QString& name, qint64 size, const QString& extra)
{
    // `extra` is joined on directly and has to bring its own leading space or punctuation.
    return QStringLiteral("Incoming file: ") + name + QStringLiteral(" (") + humanSize(size) + u')' + extra;
}

QString deliveredToDownloads(const PeerWords& peer)
{
    return QStringLiteral("Delivered to ") + peer.plain + QStringLiteral("'s Downloads");
}

QString savedToDownloadsText(const QString& name, const QString& label)
{
    return QStringLiteral("Saved ") + name + QStringLiteral(" to ") + label + QStringLiteral("; SHA-256 verified");
}

QString keptFileMessage(const QString& name)
{
    return name + QStringLiteral(" is verified but not saved yet. It is kept until the session ends.");
}

QString fileDiscardedMessage(const QString& name)
{
    return name + QStringLiteral(" was received but not saved; it was discarded when the session ended.");
}

QString fileSaveMessage(int errorNumber, const QString& name, const QString& path, const QString& tail)
{
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    // "/home/a/Docs/x.txt" splits into four parts and names "Docs"; "/x.txt" has just one part and
    // gives "there".
    const QString where = parts.size() >= 2
        ? QStringLiteral("in \u201C") + parts[parts.size() - 2] + QStringLiteral("\u201D")
        : QStringLiteral("there");
    QString reason;
    switch (errorNumber) {
    case EPERM:
    case EACCES:
        reason = QStringLiteral("permission denied");
        break;
    case ENOSPC:
        reason = QStringLiteral("the disk is full");
        break;
    case EROFS:
        reason = QStringLiteral("the disk is read-only");
        break;
    case ENOENT:
        reason = QStringLiteral("that folder no longer exists");
        break;
    default:
        reason = QStringLiteral("the file could not be written");
        break;
    }
    // An empty `tail` leaves a space at the end, which saveKeptFile trims away.
    return QStringLiteral("Could not save ") + name + u' ' + where + QStringLiteral(": ") + reason
        + QStringLiteral(". ") + tail;
}

QString replaceQuestionTitle(const QString& path)
{
    return QStringLiteral("Replace ") + path.mid(path.lastIndexOf(u'/') + 1) + u'?';
}

QString replaceQuestionText()
{
    return QStringLiteral(
        "A file with this name already exists there. Keep both saves the new file under a numbered name.");
}

QString keepBothLabel()
{
    return QStringLiteral("Keep both");
}
QString replaceLabel()
{
    return QStringLiteral("Replace");
}

} // namespace fv::files
