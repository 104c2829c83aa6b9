#pragma once
// Remote minimize: a controller that may use keyboard and mouse asks the host to minimize this
// application's window, so that it sees what lies behind. The host refuses while remote
// control is not live, while its user answers a question, or within 2 s of the last attempt,
// and answers "unavailable" when the window did not become minimized. A host of an older
// version never answers: the controller says so after 3 s.
#include <nlohmann/json.hpp>

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace fv {

class ControlChannel;
class Session;
class SessionLink;
class Timer;

class SessionMinimize : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 answerWaitMs = 3000;
    static constexpr qint64 spacingMs = 2000;
    static constexpr qsizetype maxIdLength = 64;

    SessionMinimize(Session& session, SessionLink& link);
    ~SessionMinimize() override;

    // Puts the handlers of "window.minimize" and "window.result" into `channel`'s table.
    void install(ControlChannel& channel);

    // The controller asks; a StateError when it may not use keyboard and mouse.
    void minimizeHostApp();
    // Whether the notice `text` offers "Minimize it": it says that the host's own window is in
    // the way, and this controller may ask.
    bool offersMinimizeFor(const QString& text) const;
    // The session is ending: no notice follows any more.
    void stop();
    // The host's note after a minimize ("" when none).
    const QString& hostActionNote() const { return m_hostActionNote; }
    void clearHostActionNote() { m_hostActionNote.clear(); }

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> hostMinimize(nlohmann::ordered_json message);
    QCoro::Task<void> windowResult(nlohmann::ordered_json message);

    Session& m_session;
    SessionLink& m_link;
    std::optional<QString> m_requestId; // controller: the request awaiting its answer
    std::unique_ptr<Timer> m_answerTimer;
    std::optional<qint64> m_lastMinimizeAt; // host, on the desk's clock
    QString m_hostActionNote;
    bool m_stopped = false;
};

} // namespace fv
