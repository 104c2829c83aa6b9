#pragma once
// The host's answer to an attended request, as the person at this desk gives it: the consent
// dialog, then the screen picker, then the answer through `Session::consent`. Refusing,
// cancelling, closing or failing at any step refuses the request; a request that ends or is
// replaced while a dialog is open closes that dialog and is not answered from here.
//
// Dialogs are shown on top of the window given at construction, never
// inside a change notification of the desk: `open` and every change are handled on a queued
// call. They appear without being activated: a person typing in another application keeps the
// keyboard, and the window asks for attention instead.
#include "session/consent_prompt.h"

#include <QCoroTask>
#include <QDialog>
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

class QWidget;

namespace fv {

class Desk;
class SnackHost;

class ConsentFlow : public QObject, public ConsentPrompt {
    Q_OBJECT
public:
    static constexpr qint64 thumbnailRefreshMs = 700;
    static constexpr int noticeMs = 4000;

    // Answers the requests `client` hosts.
    ConsentFlow(Desk& client, QWidget* window, SnackHost& snacks, QObject* parent = nullptr);
    ~ConsentFlow() override;

    void open(Session& session) override;
    bool choosingScreen(const QString& sessionId) const override;

    // The consent dialog or screen picker shown now, if any.
    QDialog* shownDialog() const { return m_context; }
    // A flow is running (from its start until its clean-up).
    bool running() const { return m_running; }
    // The last request a flow was started for; the same request never gets a second flow.
    const std::optional<QString>& consentRequestId() const { return m_requestId; }

    // Opens the download page after the service refused this version; by default the web
    // console's downloads page in the browser.
    std::function<void(Desk&)> openUpdate;
    // Asks for the person's attention (true) while a request waits for an answer, and takes
    // that back (false) once it is answered or gone. The dialogs themselves never take the
    // keyboard from another application.
    std::function<void(bool)> attention;

Q_SIGNALS:
    // A flow has finished its clean-up.
    void flowFinished();

private:
    void schedule();
    void changed();
    bool mounted() const { return !m_window.isNull(); }
    QCoro::Task<void> incoming();
    QCoro::Task<void> runFlow();
    QCoro::Task<void> refuse(QPointer<Desk> client, QString id);
    QCoro::Task<void> answer(QPointer<Desk> client, QString id, bool accept,
                             std::optional<ConsentChoice> choice = std::nullopt,
                             std::optional<QString> displayId = std::nullopt);
    void showFailure(std::exception_ptr error);
    void openDownloads(Desk& client);

    QPointer<QWidget> m_window;
    SnackHost& m_snacks;
    QPointer<Desk> m_client;
    QMetaObject::Connection m_clientChanged;
    bool m_scheduled = false;
    bool m_running = false;
    std::optional<QString> m_requestId;
    QPointer<QDialog> m_context;
    // The consent dialog was accepted; the request is not answered yet.
    bool m_choosing = false;
};

} // namespace fv
