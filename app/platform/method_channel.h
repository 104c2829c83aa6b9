#pragma once
// Named in-process method channels between the App and the app executable's native
// services ("com.farolivent/window", "com.farolivent/attention", ...). A handler answers a
// method with a value, an error (code and message) or "not implemented". Arguments are maps
// of strings, numbers and booleans.
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <map>
#include <memory>

namespace fv {

struct MethodResult {
    enum class Kind { Success, Error, NotImplemented };
    Kind kind = Kind::NotImplemented;
    QVariant value;
    QString code;
    QString message;

    static MethodResult success(QVariant v = {}) { return {Kind::Success, std::move(v), {}, {}}; }
    static MethodResult error(QString code, QString message = {})
    {
        return {Kind::Error, {}, std::move(code), std::move(message)};
    }
    static MethodResult notImplemented() { return {}; }
    bool isSuccess() const { return kind == Kind::Success; }
};

using MethodHandler = std::function<QCoro::Task<MethodResult>(QString method, QVariant arguments)>;

class MethodChannel : public QObject {
    Q_OBJECT
public:
    explicit MethodChannel(QString name, QObject* parent = nullptr);
    const QString& name() const { return m_name; }

    // Only one handler per side; a new one replaces the old, an empty one removes it.
    void setHandler(MethodHandler handler) { m_handler = std::move(handler); }
    bool hasHandler() const { return bool(m_handler); }
    // Calls the handler; without one the answer is "not implemented". A handler that throws
    // answers with the error "EXCEPTION".
    QCoro::Task<MethodResult> invoke(QString method, QVariant arguments = {});

    // The other direction: native code calling into the App.
    void setAppHandler(MethodHandler handler) { m_appHandler = std::move(handler); }
    QCoro::Task<MethodResult> invokeApp(QString method, QVariant arguments = {});

private:
    static QCoro::Task<MethodResult> call(MethodHandler handler, QString method, QVariant arguments);

    QString m_name;
    MethodHandler m_handler;    // native side
    MethodHandler m_appHandler; // App side
};

// The registry of channels by name; one per process.
class MethodChannels {
public:
    static MethodChannels& instance();
    MethodChannel* channel(const QString& name);

    static inline const QString window = QStringLiteral("com.farolivent/window");
    static inline const QString attention = QStringLiteral("com.farolivent/attention");
    static inline const QString capture = QStringLiteral("com.farolivent/capture");
    static inline const QString update = QStringLiteral("com.farolivent/update");
    // "closing": the application window is closing; answered once the sessions have ended.
    static inline const QString lifecycle = QStringLiteral("com.farolivent/lifecycle");

private:
    std::map<QString, std::unique_ptr<MethodChannel>> m_channels;
};

} // namespace fv
