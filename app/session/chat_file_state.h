#pragma once
// What the screens read of a session's chat and file offers: the chat log's entries, the
// peer's current file offer and the files saved into Downloads. The chat and file layer
// writes these fields on the client; the shell turns them into badges, snack bars and
// system notifications.
#include <QString>
#include <QtGlobal>
#include <optional>

namespace fv {

struct ChatEntry {
    QString sender;
    QString text;
    bool self = false; // the user's own message
    QString sentAt;
};

struct IncomingFile {
    QString transferId;
    QString name;   // already made safe for the file system
    qint64 size = 0;
    QString sha256;
    bool accepted = false;
    qint64 received = 0;
};

struct FileLogEntry {
    bool outgoing = false;
    QString name;
    QString status;
    std::optional<QString> folder; // folder to open, none when there is none
    QString folderLabel;
    QString path;
};

} // namespace fv
