#pragma once
// The preferences store: strings, whole numbers, floating numbers, booleans and string
// lists by key. Reads are synchronous; a value of another type than asked for raises
// PreferenceTypeError, an absent key reads as nothing.
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>

namespace fv {

using PrefValue = std::variant<QString, qint64, double, bool, QStringList>;

class PreferenceTypeError : public std::runtime_error {
public:
    explicit PreferenceTypeError(const QString& key);
};

class Preferences {
public:
    virtual ~Preferences() = default;

    virtual std::optional<PrefValue> value(const QString& key) const = 0;
    // Returns false when the store could not write.
    virtual bool setValue(const QString& key, const PrefValue& value) = 0;
    virtual bool remove(const QString& key) = 0;
    virtual QStringList keys() const = 0;

    bool contains(const QString& key) const { return value(key).has_value(); }
    std::optional<QString> getString(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;
    std::optional<double> getDouble(const QString& key) const;
    std::optional<bool> getBool(const QString& key) const;
    std::optional<QStringList> getStringList(const QString& key) const;

    bool setString(const QString& key, const QString& v) { return setValue(key, v); }
    bool setInt(const QString& key, qint64 v) { return setValue(key, v); }
    bool setDouble(const QString& key, double v) { return setValue(key, v); }
    bool setBool(const QString& key, bool v) { return setValue(key, v); }
    bool setStringList(const QString& key, const QStringList& v) { return setValue(key, v); }
};

// Kept in an INI file (by default farolivent/preferences.ini under the user's config
// folder). Keys are stored percent-encoded so that "/" and "\" stay part of the key.
class IniPreferences : public Preferences {
public:
    explicit IniPreferences(QString path = defaultPath());
    ~IniPreferences() override;
    static QString defaultPath();

    std::optional<PrefValue> value(const QString& key) const override;
    bool setValue(const QString& key, const PrefValue& value) override;
    bool remove(const QString& key) override;
    QStringList keys() const override;

    static QString encodeKey(const QString& key);
    static QString decodeKey(const QString& stored);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The application's preferences: an IniPreferences at its default path unless a test or the
// executable installs another store first.
Preferences& appPreferences();
void setAppPreferences(Preferences* preferences);

} // namespace fv
