#pragma once
// Host-side questions that belong to one session. `SessionBoundDialog` closes itself, once, as
// soon as its tab's session is no longer the one it was opened for (ended, replaced, or one
// appeared where there was none), so a question about a session that is gone never stays on
// screen; its caller then sees `closedOutside`.
//
// `confirmWidening` asks before the host gives more rights, and `askSoundRequest` whether the
// controller may hear this computer. While someone else drives this desk, both are shown inside
// the desk's pause of remote input for that session, so only the person here can answer.
#include "ui/tabs/tab_list.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <functional>
#include <optional>

namespace fv {

class SessionTab;

class SessionBoundDialog : public QDialog {
    Q_OBJECT
public:
    // The result of a dialog closed because its session went (neither yes nor no).
    static constexpr int closedOutside = 2;

    // `sessionId` none: the dialog belongs to "no session" and closes when one appears.
    SessionBoundDialog(SessionTab& tab, std::optional<QString> sessionId, QWidget* parent = nullptr);

    const std::optional<QString>& sessionId() const { return m_sessionId; }
    // It has seen its session go and closes (or has closed).
    bool closing() const { return m_closing; }

private:
    void check();

    TabRef m_tab;
    std::optional<QString> m_sessionId;
    bool m_closing = false;
};

// Asks before giving more rights. Without live remote control (and without `always`) it
// answers true at once. Otherwise it shows the question over `parent` and answers true only
// for the confirm button while the session is still the one it was asked for.
QCoro::Task<bool> confirmWidening(QWidget* parent, SessionTab& tab, QString explanation, QString question,
                                  bool always = false, QString confirm = QStringLiteral("Allow"));

// Asks whether the controller named `name` may hear this computer: true for Allow, false for
// Deny or Esc, none when the dialog was closed from outside. `onDialog` receives the dialog
// while it is shown (and none once it has closed), so its owner can close it.
QCoro::Task<std::optional<bool>> askSoundRequest(QWidget* parent, SessionTab& tab, QString name,
                                                 std::function<void(QDialog*)> onDialog = {});

} // namespace fv
