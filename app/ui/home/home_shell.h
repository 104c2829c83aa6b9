#pragma once
// What the home page needs of the window around it: the connect card's state (kept by the
// shell so that it survives page switches and rebuilds), the shown page, the runner of user
// actions and the snack bar.
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace fv {

// The pages of the desk shell.
enum class ShellPage { home = 0, devices = 1, history = 2, settings = 3 };

// The connect card: the desk ID being typed (as the field shows it), the error under the
// field and the Attended/Unattended choice (false = Attended).
class ConnectCard : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    const QString& target() const { return m_target; }
    const std::optional<QString>& error() const { return m_error; }
    bool unattended() const { return m_unattended; }

    void setTarget(const QString& text);
    void setError(const std::optional<QString>& error);
    void setUnattended(bool unattended);
    // All three in one change.
    void set(const QString& text, const std::optional<QString>& error, bool unattended);

Q_SIGNALS:
    void changed();

private:
    QString m_target;
    std::optional<QString> m_error;
    bool m_unattended = false;
};

class HomeShell {
public:
    virtual ~HomeShell() = default;
    virtual ConnectCard& connectCard() = 0;
    virtual ShellPage page() const = 0;
    virtual void selectPage(ShellPage page) = 0;
    // Runs a user action to its end, keeping `action` alive until then; a failure becomes one
    // notice with the failure's user text. Never fails.
    virtual QCoro::Task<void> run(std::function<QCoro::Task<void>()> action) = 0;
    // A snack bar with `text` for `durationMs`.
    virtual void snack(const QString& text, int durationMs) = 0;
    // A new request starts: its prompts may take the keyboard focus again.
    virtual void requestStarting() = 0;
};

} // namespace fv
