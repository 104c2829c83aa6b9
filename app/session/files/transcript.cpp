/*
 * Cleans chat text and appends it to a file per session, so that neither a name nor a message can
 * pass for a line the program wrote. For each message append finds or makes the file, splits the
 * text at its line breaks, cleans each line, builds one block in memory and checks it against the
 * session's caps before appendTo writes it. The path, the totals and the over-cap mark are kept by
 * session identifier between calls. The file is opened anew for each write.
 */
#include "session/files/transcript.h"

#include "session/files/file_store.h"
#include "text/text_rules.h"
#include "text/zone.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace fv::files {

namespace {

bool bidiMark(char32_t c)
{
    // Embedding, override and isolate controls: they are invisible but change the order in which
    // the text around them is shown.
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool lineBlank(char32_t c)
{
    return c == u' ' || c == u'\t' || c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F
        || c == 0x205F || c == 0x3000;
}

bool captureRemoved(char32_t c)
{
    // A slash would split the name into folders, and Windows forbids the other listed characters
    // in file names.
    return c <= 0x1F || c == 0x7F || bidiMark(c) || QStringView(u"<>:\"/\\|?*").contains(QChar(c));
}

// Applies `fn` to each code point of `text` (lone surrogates as they are).
template <typename Fn> void forEachCodePoint(const QString& text, Fn fn)
{
    for (qsizetype i = 0; i < text.size();) {
        // The bound is checked before the next unit is read, so a high surrogate at the very end
        // is passed on as a single unit.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            fn(QChar::surrogateToUcs4(text[i], text[i + 1]), QStringView(text).mid(i, 2));
            i += 2;
        } else {
            fn(char32_t(text[i].unicode()), QStringView(text).mid(i, 1));
            ++i;
        }
    }
}

} // namespace

QString transcriptName(const QString& text)
{
    QString spaced;
    forEachCodePoint(text, [&](char32_t c, QStringView unit) {
        // Brackets go because append marks the sender with them: a peer named "x] [me]" must not
        // look like "[me]". A blank takes the place of each character, which keeps the words on
        // both sides apart.
        const bool blank = c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || bidiMark(c)
            || c == u'[' || c == u']';
        if (blank)
            spaced += u' ';
        else
            spaced += unit;
    });
    return leftCodePoints(collapseJsSpace(spaced), 80);
}

QString transcriptLine(const QString& text)
{
    QString line;
    // Position in `line`, not in `text`, where the current run of blanks began; -1 outside a run.
    qsizetype runStart = -1;
    int runLength = 0;
    auto endRun = [&] {
        // Blanks are copied as they come and cut back only when the run proves too long: "a", ten
        // spaces, "b" has runStart 1 and length 10, so the line is cut to "a" and becomes "a b".
        // Eight blanks stay as they are.
        if (runLength >= 9) {
            line.truncate(runStart);
            line += u' ';
        }
        runStart = -1;
        runLength = 0;
    };
    forEachCodePoint(text, [&](char32_t c, QStringView unit) {
        // The tab (0x09) is left out here, so it counts as a blank below.
        const bool control = (c <= 0x08) || (c >= 0x0A && c <= 0x1F) || (c >= 0x7F && c <= 0x9F) || bidiMark(c);
        if (!control && lineBlank(c)) {
            if (runStart < 0)
                runStart = line.size();
            ++runLength;
            line += unit;
            return;
        }
        // Must come before the character is added, since the cut would remove it together with the
        // run.
        endRun();
        if (control)
            line += QChar(0xFFFD);
        else
            line += unit;
    });
    endRun();
    return line;
}

QStringList splitAtLineBreaks(const QString& text)
{
    QStringList lines;
    QString current;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'\r' || c == u'\n' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029) {
            // CR LF is one break; without this step "a\r\nb" would gain an empty line in the
            // middle.
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            lines << current;
            current.clear();
        } else {
            current += text[i];
        }
    }
    // The last piece is added even when empty, so the list has at least one entry and append may
    // take the first without a check.
    lines << current;
    return lines;
}

QString captureFileName(const QString& kind, const QString& label, const QDateTime& time)
{
    QString kept;
    forEachCodePoint(label, [&](char32_t c, QStringView unit) {
        if (!captureRemoved(c))
            kept += unit;
    });
    QString cleaned = leftCodePoints(collapseJsSpace(kept), 60);
    // Runs after the cut to 60, which may itself leave a blank or a dot at the end. "a/b: c."
    // becomes "ab c".
    while (!cleaned.isEmpty() && (cleaned.back() == u'.' || cleaned.back() == u' '))
        cleaned.chop(1);
    const QString extension = kind == u"chat" ? QStringLiteral("txt")
        : kind == u"recording"                ? QStringLiteral("webm")
                                              : QStringLiteral("png");
    return QStringLiteral("Farolivent ") + (cleaned.isEmpty() ? QString() : cleaned + u' ') + fileStamp(time) + u'.'
        + extension;
}

QString TranscriptWriter::closingLine()
{
    return QStringLiteral(
        "[Farolivent] This session passed 5000 messages or 5 MB; later messages are not written to this file.\n");
}

TranscriptWriter::TranscriptWriter(QString folder) : m_folder(std::move(folder)) {}

void TranscriptWriter::appendTo(const QString& path, const QByteArray& bytes)
{
    // Without O_CREAT a file that was deleted meanwhile is an error, not a new file lacking its
    // header. O_NOFOLLOW refuses a symbolic link in the file's place, and O_APPEND puts each write
    // at the current end.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw FileSystemError::fromErrno(errno, path);
    qint64 done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than asked for, so the loop goes on from `done`.
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Kept before close, which may overwrite errno. A write of zero bytes sets no errno
            // and is reported as EIO.
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            throw FileSystemError::fromErrno(error, path);
        }
        done += n;
    }
    ::close(fd);
}

void TranscriptWriter::append(const TranscriptMessage& message)
{
    QString other = transcriptName(message.peerName);
    if (other.isEmpty())
        other = QStringLiteral("the other desk");
    QString path = m_files.value(message.sessionId);
    if (path.isEmpty()) {
        const QString deskId = transcriptName(message.peerDeskId);
        const QString header = QStringLiteral("Session with ") + other
            + (deskId.isEmpty() ? QString() : QStringLiteral(" (") + deskId + u')') + QStringLiteral(" \u00B7 ")
            + dateTimeText(message.sessionStart) + u'\n';
        // captureFileName gets the raw peer name because it does its own cleaning. The path is
        // remembered only once the header is written.
        path = writeUnique(m_folder, captureFileName(QStringLiteral("chat"), message.peerName, message.sessionStart),
                           header.toUtf8());
        m_files.insert(message.sessionId, path);
    }
    if (m_overCap.contains(message.sessionId))
        return;
    const QStringList lines = splitAtLineBreaks(message.text);
    const QString who = message.own ? QStringLiteral("[me]") : QStringLiteral("[peer: ") + other + u']';
    QString block = u'[' + dateTimeText(message.time) + QStringLiteral("] ") + who + u' '
        + transcriptLine(lines.first()) + u'\n';
    // Further lines are indented by four blanks, so text after a line break cannot imitate the
    // bracketed time and sender that open a block.
    for (qsizetype i = 1; i < lines.size(); ++i)
        block += QStringLiteral("    ") + transcriptLine(lines[i]) + u'\n';
    const QByteArray bytes = block.toUtf8();
    Totals& totals = m_totals[message.sessionId];
    // Counts the block about to be written: message 5000 still fits, message 5001 brings the
    // closing line instead. The header and the closing line do not count towards the bytes.
    if (totals.messages + 1 > messageCap || totals.bytes + bytes.size() > byteCap) {
        // Marked before the write, so the closing line is tried at most once.
        m_overCap.insert(message.sessionId);
        appendTo(path, closingLine().toUtf8());
        return;
    }
    appendTo(path, bytes);
    // Raised only after appendTo returned; a failed write throws and leaves the totals as they
    // were.
    totals.messages += 1;
    totals.bytes += bytes.size();
}

} // namespace fv::files
