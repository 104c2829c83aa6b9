#pragma once
// The system's light or dark appearance. On Linux desktops it is the desktop portal's
// "org.freedesktop.appearance" "color-scheme" setting; when no portal answers, nothing is
// known and the screens fall back to the toolkit's palette.
#include <QObject>
#include <QDBusVariant>
#include <optional>

namespace fv {

enum class Brightness { light, dark };

class SystemAppearance : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual std::optional<Brightness> brightness() const = 0;

Q_SIGNALS:
    void changed();
};

class PortalAppearance : public SystemAppearance {
    Q_OBJECT
public:
    explicit PortalAppearance(QObject* parent = nullptr);
    std::optional<Brightness> brightness() const override { return m_brightness; }

    // The portal's color-scheme value: 1 prefers dark, 2 prefers light, anything else no preference.
    static std::optional<Brightness> fromColorScheme(uint value);

private Q_SLOTS:
    void onSettingChanged(const QString& ns, const QString& key, const QDBusVariant& value);

private:
    void set(std::optional<Brightness> b);
    std::optional<Brightness> m_brightness;
};

class FixedAppearance : public SystemAppearance {
    Q_OBJECT
public:
    using SystemAppearance::SystemAppearance;
    std::optional<Brightness> brightness() const override { return m_brightness; }
    void set(std::optional<Brightness> b)
    {
        m_brightness = b;
        Q_EMIT changed();
    }

private:
    std::optional<Brightness> m_brightness;
};

} // namespace fv
