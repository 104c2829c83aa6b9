/*
 * Keeps typed values as tagged text in an INI file and checks their type when they are read back.
 * A typed getter asks the virtual value() and looks at which alternative the variant holds; the
 * INI store answers by encoding the key, fetching the text and decoding its tag. Writing goes the
 * opposite way and is synced at once, so that the returned status takes in the write to the file.
 * The application's store is a single shared pointer, filled on first use unless another store was
 * installed before.
 */
#include "platform/preferences.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QJsonArray>
#include <QJsonDocument>

namespace fv {

PreferenceTypeError::PreferenceTypeError(const QString& key)
    : std::runtime_error("preference has another type: " + key.toStdString())
{
}

namespace {
template <typename T> std::optional<T> typed(const Preferences& p, const QString& key)
{
    auto v = p.value(key);
    if (!v)
        return std::nullopt;
    // The alternative must match exactly, without conversion: a value stored as the whole number 3
    // throws when it is asked for as a double.
    if (auto* t = std::get_if<T>(&*v))
        return *t;
    throw PreferenceTypeError(key);
}

// Each value is written with a one-letter type tag so that a string "true" and a boolean
// true stay apart when read back.
QString encodeValue(const PrefValue& v)
{
    struct V {
        QString operator()(const QString& s) const { return QStringLiteral("s:") + s; }
        QString operator()(qint64 i) const { return QStringLiteral("i:") + QString::number(i); }
        // 17 significant digits are enough to bring every finite double back to the same value;
        // the default of 6 would round it.
        QString operator()(double d) const { return QStringLiteral("d:") + QString::number(d, 'g', 17); }
        QString operator()(bool b) const { return b ? QStringLiteral("b:1") : QStringLiteral("b:0"); }
        QString operator()(const QStringList& l) const
        {
            return QStringLiteral("l:")
                + QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(l)).toJson(QJsonDocument::Compact));
        }
    };
    return std::visit(V{}, v);
}

std::optional<PrefValue> decodeValue(const QString& raw)
{
    // The shortest valid text is a tag and its colon: "s:" is the empty string, while "abc" has no
    // colon in second place and is refused.
    if (raw.size() < 2 || raw[1] != QLatin1Char(':'))
        return std::nullopt;
    const QString body = raw.mid(2);
    bool ok = false;
    switch (raw[0].toLatin1()) {
    case 's':
        return PrefValue(body);
    case 'i': {
        qint64 i = body.toLongLong(&ok);
        return ok ? std::optional<PrefValue>(i) : std::nullopt;
    }
    case 'd': {
        double d = body.toDouble(&ok);
        return ok ? std::optional<PrefValue>(d) : std::nullopt;
    }
    case 'b':
        if (body == QLatin1String("1"))
            return PrefValue(true);
        if (body == QLatin1String("0"))
            return PrefValue(false);
        return std::nullopt;
    case 'l': {
        const auto doc = QJsonDocument::fromJson(body.toUtf8());
        if (!doc.isArray())
            return std::nullopt;
        QStringList list;
        for (const auto& e : doc.array()) {
            // One item that is not a string refuses the whole list, so a stored l:["a",1] comes
            // out of IniPreferences::value() as that raw text.
            if (!e.isString())
                return std::nullopt;
            list << e.toString();
        }
        return PrefValue(list);
    }
    default:
        return std::nullopt;
    }
}
} // namespace

std::optional<QString> Preferences::getString(const QString& key) const
{
    return typed<QString>(*this, key);
}
std::optional<qint64> Preferences::getInt(const QString& key) const
{
    return typed<qint64>(*this, key);
}
std::optional<double> Preferences::getDouble(const QString& key) const
{
    return typed<double>(*this, key);
}
std::optional<bool> Preferences::getBool(const QString& key) const
{
    return typed<bool>(*this, key);
}
std::optional<QStringList> Preferences::getStringList(const QString& key) const
{
    return typed<QStringList>(*this, key);
}

struct IniPreferences::Impl {
    explicit Impl(const QString& path) : settings(path, QSettings::IniFormat) {}
    QSettings settings;
};

IniPreferences::IniPreferences(QString path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    d = std::make_unique<Impl>(path);
}

IniPreferences::~IniPreferences() = default;

QString IniPreferences::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/farolivent/preferences.ini");
}

// The key a/b is handed to QSettings as a%2Fb and 50% as 50%25, which decodeKey turns back. Other
// scripts are encoded byte by byte from UTF-8, so the result is plain ASCII and Latin-1 loses
// nothing.
QString IniPreferences::encodeKey(const QString& key)
{
    // Percent-encode everything QSettings would treat as structure, and "%" itself.
    return QString::fromLatin1(key.toUtf8().toPercentEncoding("._-"));
}

QString IniPreferences::decodeKey(const QString& stored)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(stored.toLatin1()));
}

std::optional<PrefValue> IniPreferences::value(const QString& key) const
{
    const QVariant raw = d->settings.value(encodeKey(key));
    if (!raw.isValid())
        return std::nullopt;
    // A hand-edited file may hold values without a tag; they read as strings.
    auto decoded = decodeValue(raw.toString());
    // A tag with a bad body ends here too: i:12x reads as the string "i:12x", and getInt then
    // throws for that key.
    if (!decoded)
        return PrefValue(raw.toString());
    return decoded;
}

bool IniPreferences::setValue(const QString& key, const PrefValue& value)
{
    d->settings.setValue(encodeKey(key), encodeValue(value));
    d->settings.sync();
    return d->settings.status() == QSettings::NoError;
}

bool IniPreferences::remove(const QString& key)
{
    // QSettings removes the keys below a group along with it. As "/" is encoded, removing the key
    // a leaves a/b in place.
    d->settings.remove(encodeKey(key));
    d->settings.sync();
    return d->settings.status() == QSettings::NoError;
}

QStringList IniPreferences::keys() const
{
    QStringList out;
    for (const auto& k : d->settings.allKeys())
        out << decodeKey(k);
    return out;
}

namespace {
// Returns a reference to the pointer itself, so that appPreferences() and setAppPreferences() work
// on the same slot.
Preferences*& installedPreferences()
{
    static Preferences* preferences = nullptr;
    return preferences;
}
} // namespace

Preferences& appPreferences()
{
    auto*& p = installedPreferences();
    if (!p)
        p = new IniPreferences;
    return *p;
}

// The slot does not own an installed store: the caller keeps it alive while it is in use, and
// replacing it deletes nothing. References handed out earlier stay with the former store. After
// installing null, the next appPreferences() creates a default one.
void setAppPreferences(Preferences* preferences)
{
    installedPreferences() = preferences;
}

} // namespace fv
