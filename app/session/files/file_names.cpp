/*
 * Cleans names that come from elsewhere, recognises programs by extension and builds numbered
 * variants. Cleaning takes the last path part, drops unwanted characters, trims, and caps the
 * bytes last, so the cap counts only what is kept. The cap leaves room for the number that
 * numberedName may add later.
 */
#include "session/files/file_names.h"

#include "text/text_rules.h"

#include <QStringView>
#include <array>

namespace fv::files {

namespace {

bool removedFromNames(char32_t c)
{
    // The two separators have categories of their own, so they are listed by code point.
    const QChar::Category category = QChar::category(c);
    return category == QChar::Other_Control || category == QChar::Other_Format || category == QChar::Other_Surrogate
        || c == 0x2028 || c == 0x2029;
}

// Entries are lower case and without a dot, because programFile compares them with a lowered
// extension.
const std::array<QStringView, 30> programExtensions = {
    u"exe", u"dll", u"msi",  u"msix",       u"appx", u"bat", u"cmd",     u"com", u"scr", u"pif",
    u"cpl", u"ps1", u"psm1", u"vbs",        u"vbe",  u"js",  u"jse",     u"wsf", u"wsh", u"hta",
    u"jar", u"lnk", u"url",  u"library-ms", u"reg",  u"sh",  u"desktop", u"app", u"pkg", u"dmg",
};

// At most `limit` UTF-8 bytes of a name, keeping the extension when the stem can give way.
QString capBytes(const QString& name, qsizetype limit)
{
    if (utf8Length(name) <= limit)
        return name;
    const NameParts parts = splitName(name);
    const qsizetype extensionBytes = utf8Length(parts.extension);
    // With a limit of 249, ".txt" takes 4 bytes and leaves 245 for the stem. An extension that
    // fills the limit, or a stem that trims to nothing, leads to a plain cut of the whole name.
    if (!parts.extension.isEmpty() && extensionBytes < limit) {
        const QString stem = trimJs(leftUtf8Bytes(parts.stem, limit - extensionBytes));
        if (!stem.isEmpty())
            return stem + parts.extension;
    }
    return trimJs(leftUtf8Bytes(name, limit));
}

} // namespace

QString safeFileName(const QString& name)
{
    QString last = name;
    last.replace(u'\\', u'/');
    // Without a slash the index is -1, so the whole name stays; "docs/" leaves nothing and ends as
    // "download".
    last = last.mid(last.lastIndexOf(u'/') + 1);
    QString kept;
    kept.reserve(last.size());
    for (qsizetype i = 0; i < last.size();) {
        char32_t c = last[i].unicode();
        qsizetype width = 1;
        // A valid pair is judged as one code point; taken singly, both halves would be dropped as
        // surrogates.
        if (last[i].isHighSurrogate() && i + 1 < last.size() && last[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(last[i], last[i + 1]);
            width = 2;
        }
        if (!removedFromNames(c))
            kept.append(QStringView(last).mid(i, width));
        i += width;
    }
    // 249 bytes are never more than 249 code points.
    const QString cleaned = capBytes(trimJs(kept), maxNameBytes - numberRoomBytes);
    return cleaned.isEmpty() ? QStringLiteral("download") : cleaned;
}

bool programFile(const QString& name)
{
    qsizetype end = name.size();
    while (end > 0 && (name[end - 1] == u'.' || name[end - 1] == u' '))
        --end;
    const QStringView trimmed = QStringView(name).left(end);
    const qsizetype dot = trimmed.lastIndexOf(u'.');
    if (dot < 0 || dot == trimmed.size() - 1)
        return false;
    // "setup.EXE. " gives "exe" and matches. ".sh" matches too, although splitName sees no
    // extension in it.
    const QString extension = trimmed.mid(dot + 1).toString().toLower();
    for (QStringView known : programExtensions) {
        if (extension == known)
            return true;
    }
    return false;
}

QString programWarning(const QString& name)
{
    return name + QStringLiteral(" is a program, script or shortcut. Accept it only if you expected it.");
}

NameParts splitName(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0)
        return {name, QString()};
    return {name.left(dot), name.mid(dot)};
}

QString numberedName(const QString& name, int number)
{
    // The number goes before the last extension only: "a.tar.gz" with 2 becomes "a.tar (2).gz".
    const NameParts parts = splitName(name);
    return parts.stem + QStringLiteral(" (") + QString::number(number) + u')' + parts.extension;
}

bool plainEntryName(const QString& name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(QChar(0));
}

} // namespace fv::files
