#pragma once
// Chat transcripts and capture file names. A `TranscriptWriter` keeps one plain-text file per
// session in a chat folder: a header line, one block per message, and one closing line once a
// session passes 5000 messages or 5 MiB of blocks; nothing already written is ever rewritten.
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

namespace fv::files {

// A peer's name for a transcript: hidden controls, separators, bidirectional marks and
// brackets become blanks, white space collapses, at most 80 characters.
QString transcriptName(const QString& text);
// One line of a message: controls but the tab become U+FFFD, runs of 9 or more blanks one blank.
QString transcriptLine(const QString& text);
// A message split at its line breaks (CR LF, LF, CR, VT, FF, NEL, LS, PS).
QStringList splitAtLineBreaks(const QString& text);

// "Farolivent {label} {stamp}.{txt|webm|png}" by `kind` ("chat", "recording", anything else).
QString captureFileName(const QString& kind, const QString& label, const QDateTime& time);

struct TranscriptMessage {
    QString sessionId;
    QString peerName;
    QString peerDeskId; // grouped form
    QDateTime sessionStart;
    QDateTime time;
    bool own = false; // this desk's message
    QString text;
};

class TranscriptWriter {
public:
    static constexpr int messageCap = 5000;
    static constexpr qint64 byteCap = 5242880;
    static QString closingLine();

    explicit TranscriptWriter(QString folder);
    const QString& folder() const { return m_folder; }

    // Writes one message into its session's file, making the file on the session's first
    // message. Fails with a FileSystemError; a session whose file could not be made tries again
    // with its next message. Writes happen in call order.
    void append(const TranscriptMessage& message);

    QString fileOf(const QString& sessionId) const { return m_files.value(sessionId); }
    bool overCap(const QString& sessionId) const { return m_overCap.contains(sessionId); }

private:
    struct Totals {
        int messages = 0;
        qint64 bytes = 0;
    };
    static void appendTo(const QString& path, const QByteArray& bytes);

    QString m_folder;
    QHash<QString, QString> m_files;
    QHash<QString, Totals> m_totals;
    QSet<QString> m_overCap;
};

} // namespace fv::files
