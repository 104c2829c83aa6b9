#pragma once
// Trusting a device for unattended access, asked on both sides of an attended session.
//
// The controller: when the host asks to trust this desk, `TrustPrompts` opens the
// `EnrollRequestDialog` with this device's fingerprint after the current events, closes it as
// soon as that request is gone (session ended, request replaced) and hands the person's answer
// to the session only while the same request still waits.
//
// The host: once the controller proved its key, `TrustPrompts` shows the candidate's
// fingerprint and the rights it may have (`showCapabilityDialog`), inside the pause of remote
// input while someone else drives this desk; the chosen rights confirm the device, Cancel
// drops it. The dialog closes when the candidate goes.
#include "session/controller_auth.h"
#include "ui/session/session_banner.h"
#include "ui/session/session_bound_dialog.h"

#include <QCoroTask>
#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <optional>

namespace fv {

class SessionTab;

// The capabilities the trust dialog offers, in its fixed order.
const QStringList& trustableCapabilities();
// The label of one of them in that dialog ("Keyboard and mouse"), the raw name for any other.
QString trustCapabilityLabel(const QString& capability);

// The controller's question whether the host may trust this device. Closes with Accepted
// (Trust), Rejected (Decline, Esc) or `closedOutside` (its session went).
class EnrollRequestDialog : public SessionBoundDialog {
    Q_OBJECT
public:
    EnrollRequestDialog(SessionTab& tab, const ControllerAuth::EnrollRequest& request, QWidget* parent = nullptr);
    const ControllerAuth::EnrollRequest& request() const { return m_request; }

private:
    ControllerAuth::EnrollRequest m_request;
};

// Asks which rights to give: one checkbox per trustable capability ("screen.view" always on),
// starting from `initial`. Answers the checked ones in the fixed order, none for Cancel or when
// the dialog was closed from outside. `header` (may be null) goes under the title; `onOpen`
// receives the dialog while it is shown and none once it has closed.
QCoro::Task<std::optional<QStringList>> showCapabilityDialog(QWidget* parent, QStringList initial,
                                                             std::optional<QString> warning, QString title,
                                                             QString confirmLabel = QStringLiteral("Save"),
                                                             QWidget* header = nullptr,
                                                             std::function<void(QDialog*)> onOpen = {});

class TrustPrompts : public QObject {
    Q_OBJECT
public:
    // `shown` gives the desk the window shows; questions open over `window`; `focusRemote`
    // gives the keyboard back to the remote picture once the controller's question closed.
    TrustPrompts(std::function<SessionTab*()> shown, QWidget* window, ActionRunner run,
                 std::function<void()> focusRemote = {}, QObject* parent = nullptr);

    // Runs on every change of the shown desk: closes a question whose subject is gone and
    // schedules one that is due.
    void check();

    QDialog* requestDialog() const { return m_requestDialog; }
    QDialog* capabilityDialog() const { return m_capabilityDialog; }

private:
    // What identifies a request or a candidate: the session and its nonce or key.
    using Subject = std::pair<QString, QString>;
    static std::optional<Subject> requestOf(SessionTab* tab);
    static std::optional<Subject> candidateOf(SessionTab* tab);
    static void closeFromOutside(QPointer<QDialog>& dialog);
    QCoro::Task<void> enrollRequestPrompt();
    QCoro::Task<void> enrollPrompt();

    std::function<SessionTab*()> m_shown;
    QPointer<QWidget> m_window;
    ActionRunner m_run;
    std::function<void()> m_focusRemote;
    bool m_requestFlag = false;
    bool m_candidateFlag = false;
    bool m_candidateClosedOutside = false;
    QPointer<QDialog> m_requestDialog;
    QPointer<QDialog> m_capabilityDialog;
    std::optional<Subject> m_askedRequest;
    std::optional<Subject> m_askedCandidate;
};

} // namespace fv
