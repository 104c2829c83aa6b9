/*
 * Runs one consent question at a time, from the arrival of a request to the answer sent through
 * the session. Changes of the desk are merged into one queued call of changed(), which rejects the
 * dialog of a request that is gone or starts incoming(). That wraps runFlow() and resets the
 * shared state however the flow ends. runFlow() goes through consent dialog, source list, picker
 * and answer, and checks between these steps that window, desk and request are still those it
 * began with. m_requestId holds the last request taken up and m_context the open dialog; both
 * steer the next changed().
 */
#include "ui/session/consent_flow.h"

#include "service/api_error.h"
#include "desk/desk.h"
#include "text/i18n.h"
#include "service/web_origin.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "session/control_target.h"
#include "ui/controls/dialog_result.h"
#include "ui/session/consent_dialog.h"
#include "ui/session/screen_picker.h"
#include "ui/session/share_sources.h"
#include "ui/session/snack_host.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>
#include <QUrl>
#include <QWidget>
#include <coroutine>

namespace fv {

namespace {

const QString viewOnlyNotice = QStringLiteral(
    "This selection supports view only. Control requires a full screen the input helper can address.");

// Shows `dialog` and completes with its result once it has closed (rejected when it is
// destroyed first).
QCoro::Task<int> shown(QDialog* dialog)
{
    return dialogResult(dialog, [dialog] {
        // Shown, not activated: the keys of whoever is typing elsewhere stay where they were.
        // Not modal either: Qt activates a modal window as it maps it. The dialog stays above
        // the window it belongs to, and the person gives it the keyboard by clicking it.
        dialog->setAttribute(Qt::WA_ShowWithoutActivating);
        dialog->setWindowModality(Qt::NonModal);
        dialog->show();
    });
}

bool outdatedVersion(const ApiError& e)
{
    // Both fields have to match. An error without a code or cause fails the test, because an empty
    // optional never equals a filled one.
    return e.code == std::optional<QString>(QStringLiteral("UPDATE_REQUIRED"))
        && e.cause == std::optional<QString>(QStringLiteral("min_version"));
}

} // namespace

ConsentFlow::ConsentFlow(Desk& client, QWidget* window, SnackHost& snacks, QObject* parent)
    : QObject(parent), m_window(window), m_snacks(snacks), m_client(&client)
{
}

ConsentFlow::~ConsentFlow()
{
    // Deletion waits for the event loop, so a flow destroyed during a call from its dialog does
    // not free the dialog under that call. The pointer is already null if the window took its
    // child dialog with it.
    if (m_context)
        m_context->deleteLater();
}

void ConsentFlow::open(Session& session)
{
    // Most requests are shared with the main screen: its encoder starts while the question is up.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // geometry() is in device-independent pixels while the encoder is sized in real ones: 1536
        // x 864 at a ratio of 1.25 gives 1920 x 1080.
        const QSize pixels = screen->geometry().size() * screen->devicePixelRatio();
        session.prepareShare(pixels.width(), pixels.height());
    }
    // The connection tests true once made, so a second open() does not connect again.
    if (m_client && !m_clientChanged)
        m_clientChanged = connect(m_client.data(), &Desk::changed, this, &ConsentFlow::schedule);
    schedule();
}

bool ConsentFlow::choosingScreen(const QString& sessionId) const
{
    return m_running && m_choosing && m_requestId == sessionId;
}

void ConsentFlow::schedule()
{
    // Further changes before the queued call runs add nothing: five in a row give one changed(),
    // which reads the state as it is by then.
    if (m_scheduled)
        return;
    m_scheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before changed() runs, so that a change reported during it queues another
            // pass instead of being dropped.
            m_scheduled = false;
            changed();
        },
        Qt::QueuedConnection);
}

void ConsentFlow::changed()
{
    Desk* client = m_client;
    if (!client)
        return;
    const std::optional<QString> id = client->currentSessionId();
    // Rejecting only closes the dialog. The suspended runFlow() then wakes, finds that the request
    // is no longer its own and leaves without answering.
    if (m_context && (!client->pending() || id != m_requestId))
        m_context->reject();
    // A request that arrives during a flow is not lost: incoming() schedules another pass when it
    // ends.
    if (m_running || !mounted())
        return;
    // The session is read only after host() and pending() have held. The last comparison keeps a
    // request whose answer failed, but which is still pending, from being asked again.
    if (!client->host() || !client->pending() || client->session()->unattended() || !id || id == m_requestId)
        return;
    // Both members are set before the call because a QCoro task runs at once up to its first wait,
    // and runFlow() returns early unless m_requestId matches.
    m_requestId = id;
    m_running = true;
    startDetached(incoming());
}

QCoro::Task<void> ConsentFlow::incoming()
{
    // The flow can be destroyed while the coroutine is suspended, so members are touched only
    // behind this pointer.
    QPointer<ConsentFlow> self(this);
    std::exception_ptr unexpected;
    try {
        auto flow = runFlow();
        co_await std::move(flow);
    } catch (...) {
        // Held back until the state below is reset; otherwise m_running would stay set and no
        // later request would get a flow.
        unexpected = std::current_exception();
    }
    if (self) {
        m_context.clear();
        m_running = false;
        m_choosing = false;
        if (attention)
            attention(false);
        if (mounted())
            schedule();
        Q_EMIT flowFinished();
    }
    if (unexpected)
        std::rethrow_exception(unexpected);
}

QCoro::Task<void> ConsentFlow::runFlow()
{
    QPointer<ConsentFlow> self(this);
    QPointer<Desk> client = m_client;
    const std::optional<QString> id = client ? client->currentSessionId() : std::nullopt;
    if (!mounted() || !client || !client->pending() || !id || id != m_requestId)
        co_return;
    // Checked after waits. The order matters: self is tested before mounted() is called on it, and
    // client before it is asked for its request.
    auto ours = [self, client, id] {
        return self && self->mounted() && client && client->pending() && client->currentSessionId() == id;
    };

    // The consent dialog.
    if (attention)
        attention(true);
    std::optional<ConsentChoice> choice;
    {
        // The window owns the dialog and may delete it during the wait. The pointer is then null
        // and choice stays empty.
        QPointer<ConsentDialog> dialog = new ConsentDialog(client->ownTab(), client->session()->state(), m_window);
        m_context = dialog.data();
        auto closing = shown(dialog);
        const int result = co_await std::move(closing);
        if (dialog) {
            if (result == QDialog::Accepted)
                choice = dialog->choice();
            dialog->deleteLater();
        }
    }
    if (!self)
        co_return;
    m_context.clear();
    if (!ours())
        co_return;
    // A dialog closed by changed() was sorted out by ours() above, so an empty choice here is a
    // refusal to be sent.
    if (!choice) {
        auto refusal = refuse(client, *id);
        co_await std::move(refusal);
        co_return;
    }

    // The screen picker and the control decision.
    m_choosing = true;
    bool control = choice->control;
    std::optional<QString> chosen;
    std::exception_ptr failure;
    try {
        auto listing = listShareSources();
        const std::vector<ShareSource> sources = co_await std::move(listing);
        if (!ours())
            co_return;
        QPointer<ScreenPickerDialog> picker = new ScreenPickerDialog(
            sources, [](QString sourceId) { return shareThumbnail(std::move(sourceId)); }, thumbnailRefreshMs,
            client->deskClock(), m_window);
        m_context = picker.data();
        auto closing = shown(picker);
        co_await std::move(closing);
        if (picker) {
            chosen = picker->chosen();
            picker->deleteLater();
        }
        if (!self)
            co_return;
        m_context.clear();
        if (!ours())
            co_return;
        if (!chosen) {
            auto refusal = refuse(client, *id);
            co_await std::move(refusal);
            co_return;
        }
        // With two screens and one window listed and the window chosen, screens is 2 and screen is
        // false, so no display is looked up.
        int screens = 0;
        bool screen = false;
        for (const ShareSource& source : sources) {
            screens += source.screen ? 1 : 0;
            if (source.id == *chosen)
                screen = source.screen;
        }
        // Only the helper can name the display of a screen to drive.
        std::optional<QString> displayId;
        if (screen && client->localInputAvailable()) {
            auto target = controlTargetFor(client->inputHelper(), client->localInputAvailable(), *chosen);
            displayId = co_await std::move(target);
            if (!ours())
                co_return;
        }
        const bool controllable = client->session()->chooseShare(screen, screens, displayId);
        // Control can only be withdrawn here, never added: a choice without it stays without it
        // even if the share is controllable.
        if (control && !controllable) {
            control = false;
            m_snacks.showNotice(trText(viewOnlyNotice), noticeMs);
        }
    } catch (...) {
        // A handler cannot contain co_await, so the error is kept and the refusal is sent below.
        failure = std::current_exception();
    }
    if (failure) {
        if (ours()) {
            try {
                auto refusal = answer(client, *id, false);
                co_await std::move(refusal);
            } catch (...) {
                // Only logged, so that the person sees the first failure and not the one that
                // followed from it.
                logFailure(QStringLiteral("Refusing the request after a failure"), std::current_exception());
            }
        }
        if (self && mounted())
            showFailure(failure);
        co_return;
    }

    // The answer.
    m_choosing = false;
    ConsentChoice granted = *choice;
    granted.control = control;
    try {
        auto answered = answer(client, *id, true, granted, chosen);
        co_await std::move(answered);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !self || !mounted())
        co_return;
    try {
        // Thrown again to sort it by type. Errors that are not about the version leave this block
        // and reach showFailure() below.
        std::rethrow_exception(failure);
    } catch (const ApiError& e) {
        if (outdatedVersion(e)) {
            m_snacks.snack(e.message, trText(QStringLiteral("Download")), [self, client] {
                if (self && client)
                    self->openUpdate ? self->openUpdate(*client) : self->openDownloads(*client);
            });
            co_return;
        }
    } catch (...) {
    }
    showFailure(failure);
}

QCoro::Task<void> ConsentFlow::refuse(QPointer<Desk> client, QString id)
{
    // Errors are shown here and not passed on, so the try block around the picker does not refuse
    // a second time.
    QPointer<ConsentFlow> self(this);
    if (!client)
        co_return;
    std::exception_ptr failure;
    try {
        auto refusal = answer(client, id, false);
        co_await std::move(refusal);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self && mounted())
        showFailure(failure);
}

QCoro::Task<void> ConsentFlow::answer(QPointer<Desk> client, QString id, bool accept,
                                      std::optional<ConsentChoice> choice, std::optional<QString> displayId)
{
    // Only the request the flow was started for is answered.
    Session* session = client ? client->session() : nullptr;
    // A session replaced during the wait has another id; the answer is then dropped without an
    // error.
    if (!session || session->id() != id)
        co_return;
    auto answered = session->consent(accept, std::move(choice), std::move(displayId));
    co_await std::move(answered);
}

void ConsentFlow::showFailure(std::exception_ptr error)
{
    m_snacks.showNotice(userMessage(error), noticeMs);
}

void ConsentFlow::openDownloads(Desk& client)
{
    const QString link = client.accountState().webOrigin() + QStringLiteral("/downloads");
    if (!QDesktopServices::openUrl(QUrl(link)))
        m_snacks.showNotice(
            trText(QStringLiteral("Could not open {link} in your browser."), {{QStringLiteral("link"), link}}),
            noticeMs);
}

} // namespace fv
