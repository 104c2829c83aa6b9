#pragma once
// The texts of sending, receiving and saving files, as the status line, the file log and the
// notices show them. {Peer} and {peer} are the peer's raw name trimmed, or "The other device"
// and "the other device" when there is none.
#include <QString>
#include <QtGlobal>
#include <optional>

namespace fv::files {

inline constexpr qint64 maxFileBytes = 104857600; // 100 MiB
inline constexpr qint64 chunkBytes = 16384;

struct PeerWords {
    QString capital; // {Peer}
    QString plain;   // {peer}
};
PeerWords peerWords(const std::optional<QString>& rawName);

// A byte count as people read it: below 1024 "{n} B", else one decimal of KiB, MiB or GiB
// (never beyond GiB): "1.5 KiB", "100.0 MiB", "2048.0 GiB".
QString humanSize(qint64 bytes);
// 100 when `total` is 0 or less; else done × 100 / total, the fraction dropped, within 0..100.
int transferPercent(qint64 done, qint64 total);
// "Sending {name} · {percent}% of {size}" or "Receiving …".
QString transferProgress(qint64 done, const QString& name, bool sending, qint64 total);

// The sender's text for a refusal `reason` ("busy", "too_large", "not_allowed", "failed",
// anything else as a decline).
QString fileRefusedMessage(const QString& reason, const PeerWords& peer);
// The sender's text for a `file.result` with `ok` false; `error` is what the message carried,
// none when it was not a string.
QString fileFailedMessage(const std::optional<QString>& error, const PeerWords& peer);
// Whether a failure text says that the file was delivered and not saved.
bool notSavedError(const QString& error);
// Why a picked file could not be read: by the operating system's error number.
QString fileReadMessage(int errorNumber, const QString& name);

QString queuedFilesText(int count);
QString notSentText(int count);
QString queueFullNotice(int notSent);
QString stayedBusyText(const PeerWords& peer, int notSent);
QString busyWaitText(const PeerWords& peer, const QString& name);
// `fileStatus` after `count` waiting files were dropped: the status, a "." unless it already
// ends in one, and the not-sent text.
QString droppedQueueStatus(const QString& status, int count);

QString keptFileBlocksOffer(const PeerWords& peer, const std::optional<QString>& offeredName, const QString& keptName);
QString incomingOfferText(const QString& name, qint64 size, const QString& extra = {});
QString deliveredToDownloads(const PeerWords& peer);
QString savedToDownloadsText(const QString& name, const QString& label);
QString keptFileMessage(const QString& name);
QString fileDiscardedMessage(const QString& name);

// "Could not save {name} {where}: {reason}. {tail}": {where} names the folder of `path` (its
// last part but one) in typographic quotes, else "there"; {reason} follows the error number.
QString fileSaveMessage(int errorNumber, const QString& name, const QString& path, const QString& tail);

// The replace question of a save over an existing file.
QString replaceQuestionTitle(const QString& path);
QString replaceQuestionText();
QString keepBothLabel();
QString replaceLabel();

} // namespace fv::files
