#pragma once
// The App's side of the link to farolivent-input, the child process that injects the
// controller's keyboard and mouse events on the host: finding and starting it, reading its
// capabilities, numbering requests and matching replies with time-outs, and stopping it (a
// stop request, then a kill after 2 s). One JSON object per line each way.
#include <nlohmann/json.hpp>

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace fv {

class Clock;

// A failure of a helper request or of the link, with an upper-case code.
class HelperError : public std::runtime_error {
public:
    HelperError(QString code, QString message);
    const QString code;
    const QString message;
    // A refusal that a new grant can fix.
    bool recoverable() const;
};

class InputHelperClient : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 requestTimeoutMs = 2000;
    static constexpr qint64 consentTimeoutMs = 190000;
    static constexpr qint64 consentHelperTimeoutMs = 180000;
    static constexpr qint64 stopGraceMs = 2000;

    explicit InputHelperClient(Clock& clock, QObject* parent = nullptr);
    ~InputHelperClient() override;

    // FAROLIVENT_INPUT_HELPER when set, else farolivent-input beside the running executable.
    static QString executable();

    const qint64 pid;       // the process the helper protects: this one
    QString program;        // the helper to start; empty: executable()
    bool supported = false; // the running helper can inject input
    QString reason = QStringLiteral("Native input helper is not installed");
    std::vector<nlohmann::ordered_json> displays;
    bool consentIsPortal = false; // the helper needs a separate desktop-portal consent
    bool consented = false;
    QString guard = QStringLiteral("none"); // "app": the App reports its window state
    bool pointerInside = false;
    bool focused = false;
    // Called when the running helper goes away on its own (not after detach).
    std::function<void()> onExited;

    bool running() const { return bool(m_helper); }
    qint64 lastRequestId() const { return m_lastRequestId; }

    // Stops any running helper, starts a new one and reads its capabilities. Never fails: a
    // helper that cannot be started leaves `supported` false with a reason. The helper stays
    // running after a successful probe.
    virtual QCoro::Task<void> probe();
    // One request with the 2 s time-out.
    QCoro::Task<nlohmann::ordered_json> call(QString type,
                                             nlohmann::ordered_json args = nlohmann::ordered_json::object());
    // One request: `requestId` and `type` first, then the members of `args`. Fails with
    // HelperError.
    QCoro::Task<nlohmann::ordered_json> callFor(QString type, nlohmann::ordered_json args, qint64 timeoutMs);
    // The desktop-portal consent; answers a new restore token, none when there is none.
    virtual QCoro::Task<std::optional<QString>> consent(std::optional<QString> restoreToken);
    // Reports the App window's state to a helper whose guard asks for it; never waits.
    void setHostWindow(bool focused, bool pointerInside);
    // Lets go of the running helper at once; the returned action stops it.
    std::function<QCoro::Task<void>()> detach();
    // detach, then stop.
    virtual QCoro::Task<void> close();
    // Lets go of the running helper without waiting: its pending requests fail now and it is
    // asked to stop (what the client's owner does when it goes away).
    void shutdown();

private:
    struct Helper;
    struct Pending;
    void onOutput(const std::shared_ptr<Helper>& helper);
    void handleLine(const std::shared_ptr<Helper>& helper, const QByteArray& line);
    void exited(const std::shared_ptr<Helper>& helper);
    static void failPending(Helper& helper, const QString& message);
    static QCoro::Task<void> stop(std::shared_ptr<Helper> helper, Clock& clock);

    Clock& m_clock;
    std::shared_ptr<Helper> m_helper;
    // Every helper started that may still exist: one being stopped, or one that exited while
    // a call was queued on it, can hold calls too, and `shutdown` fails them all.
    std::vector<std::weak_ptr<Helper>> m_started;
    std::vector<std::shared_ptr<Helper>> m_stopping;
    qint64 m_lastRequestId = 0;
};

} // namespace fv
