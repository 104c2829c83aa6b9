/*
 * Turns an English text into the text to show: the current language is read, the English text is
 * looked up, and the placeholders are then filled in the result. Because lookup comes first, the
 * key must be the English text with its `{word}` marks still in it. The language is shared state
 * guarded by a mutex, while the tables are built on first use and then just read.
 */
#include "text/i18n.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

namespace fv {

namespace {

QMutex& languageMutex()
{
    static QMutex mutex;
    return mutex;
}

QString& currentLanguage()
{
    static QString language = QStringLiteral("en");
    return language;
}

const QHash<QString, QString>& hindiIndex()
{
    // A key that occurs twice in the table keeps its later text, since `insert` replaces the
    // earlier one.
    static const QHash<QString, QString> index = [] {
        QHash<QString, QString> map;
        for (const auto& [key, text] : hindiTable())
            map.insert(key, text);
        return map;
    }();
    return index;
}

bool isWordChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_';
}

} // namespace

const std::vector<std::pair<QString, QString>>& languageTable()
{
    static const std::vector<std::pair<QString, QString>> table = {
        {QStringLiteral("en"), QStringLiteral("English")},
        {QStringLiteral("hi"), QStringLiteral("हिन्दी")},
    };
    return table;
}

bool isLanguageCode(const QString& code)
{
    for (const auto& entry : languageTable()) {
        if (entry.first == code)
            return true;
    }
    return false;
}

void setAppLanguage(const QString& code)
{
    QMutexLocker lock(&languageMutex());
    currentLanguage() = isLanguageCode(code) ? code : QStringLiteral("en");
}

QString appLanguage()
{
    // The copy is made while the lock is held, so a later language change can't touch the returned
    // text.
    QMutexLocker lock(&languageMutex());
    return currentLanguage();
}

QString lookup(const QString& language, const QString& text)
{
    if (language != u"hi")
        return text;
    const auto found = hindiIndex().constFind(text);
    if (found == hindiIndex().constEnd() || found->isEmpty())
        return text;
    return *found;
}

// One pass from left to right: filled-in values are not scanned again, so a value that itself
// contains "{peer}" stays literal. With peer = "Ann", "{{peer}}" gives "{Ann}", because the first
// brace starts no valid word and is copied alone.
QString fillPlaceholders(const QString& text, const QVariantMap& values)
{
    if (values.isEmpty())
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        if (text[i] == u'{') {
            qsizetype j = i + 1;
            while (j < n && isWordChar(text[j]))
                ++j;
            if (j > i + 1 && j < n && text[j] == u'}') {
                const QString word = text.mid(i + 1, j - i - 1);
                const auto value = values.constFind(word);
                if (value != values.constEnd())
                    out += value->toString();
                else
                    out += QStringView(text).mid(i, j - i + 1);
                i = j + 1;
                continue;
            }
        }
        out += text[i];
        ++i;
    }
    return out;
}

QString trText(const QString& text, const QVariantMap& values)
{
    return fillPlaceholders(lookup(appLanguage(), text), values);
}

} // namespace fv
