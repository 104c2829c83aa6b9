#pragma once
// The host's question whether the controller may hear this computer, for the shown desk's
// pending sound request: opened after the current events when a request waits, closed as soon
// as that request is gone (answered by its time limit, or the session changed), and answered
// only while the same request still waits. A question closed from outside counts as a
// refusal, and nothing is sent for a request that is gone.
#include <QDialog>
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

#include "ui/session/session_banner.h"

namespace fv {

class SessionTab;

class SoundRequestPrompt : public QObject {
    Q_OBJECT
public:
    // `shown` gives the tab the window shows; questions open over `window`.
    SoundRequestPrompt(std::function<SessionTab*()> shown, QWidget* window, ActionRunner run,
                       QObject* parent = nullptr);

    // Runs on every change of the shown tab.
    void check();
    QDialog* shownDialog() const { return m_dialog; }
    const std::optional<QString>& askedId() const { return m_askedId; }

private:
    QCoro::Task<void> ask();

    std::function<SessionTab*()> m_shown;
    QPointer<QWidget> m_window;
    ActionRunner m_run;
    bool m_flag = false;
    QPointer<QDialog> m_dialog;
    std::optional<QString> m_askedId;
};

} // namespace fv
