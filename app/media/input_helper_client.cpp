/*
 * Runs one child process and exchanges JSON lines with it over its standard input and output.
 * probe() starts it and asks for its capabilities; callFor() writes a numbered line and suspends
 * on a Pending, which onOutput() and handleLine() complete when a reply with the same id arrives.
 * The state of a run sits in a shared Helper that m_helper names while it is current, so a
 * coroutine can finish with an old run after the client has moved on. Stopping or losing the
 * process goes through failPending(), which wakes suspended callers with a HelperError before
 * their timeouts.
 */
#include "media/input_helper_client.h"

#include "platform/async.h"
#include "platform/clock.h"
#include "platform/signal_await.h"
#include "wire/bounded_json.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>

#include <map>
#include <utility>

namespace fv {

using Json = nlohmann::ordered_json;

namespace {

// A reply line longer than this cannot come from a working helper.
constexpr qsizetype maxReplyLineBytes = 1 << 20;

// Both texts go out under the code HELPER_CLOSED, so only the message tells them apart.
const QString closedByClient = QStringLiteral("The input helper was closed");
const QString stoppedByItself = QStringLiteral("The input helper stopped");

// A string gives its bare characters, without the quotes dump() would add; another value gives its
// JSON text, so a code sent as the number 5 reads "5".
QString jsonText(const Json& value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

// A bare signal for coroutines to await: Pending announces completion with one, and stop() joins a
// process exit and a timer in one. Since Q_OBJECT stands in a .cpp here, the .moc include at the
// end is required.
class Signal : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void fired();
};

} // namespace

HelperError::HelperError(QString code, QString message)
    : std::runtime_error(message.toStdString()), code(std::move(code)), message(std::move(message))
{
}

bool HelperError::recoverable() const
{
    // HELPER_CLOSED, HELPER_TIMEOUT and HELPER_ERROR, which this client sets itself, are not in
    // the list and give false.
    return code == QLatin1String("PERMISSION_DENIED") || code == QLatin1String("HEARTBEAT_EXPIRED")
        || code == QLatin1String("STALE_EPOCH") || code == QLatin1String("WRONG_SESSION");
}

// The completer of one request: completes once, with a result or an error.
struct InputHelperClient::Pending {
    Signal done;
    // Read by callFor() before it waits: a request that failed during the write has already
    // emitted `done`, and awaiting it afterwards would not wake.
    bool complete = false;
    Json result;
    std::exception_ptr error;

    void finish(Json value)
    {
        // A reply, the timeout and the loss of the link compete; the first wins and the others
        // return here.
        if (complete)
            return;
        // The outcome is stored before the signal, because the emission can resume the waiting
        // coroutine, which reads it straight away.
        complete = true;
        result = std::move(value);
        Q_EMIT done.fired();
    }
    void fail(std::exception_ptr e)
    {
        if (complete)
            return;
        complete = true;
        error = std::move(e);
        Q_EMIT done.fired();
    }
};

// One run of the process. Coroutines hold it by shared_ptr so that it outlives its time as the
// current helper; the process's slots hold it weakly, since the Helper owns the process and must
// not be kept alive by it.
struct InputHelperClient::Helper {
    QProcess* process = nullptr; // deleted later, never inside its own signals
    std::map<QString, std::shared_ptr<Pending>> pending;
    QByteArray buffer;
    // Lets exited() tell a program that ran and ended from one that never started.
    bool started = false;
    bool detached = false;
    bool exited = false;

    ~Helper()
    {
        if (!process)
            return;
        // The waits below make the process emit signals; cutting them first keeps receivers from
        // hearing of a Helper that is being destroyed.
        QObject::disconnect(process, nullptr, nullptr, nullptr);
        if (process->state() != QProcess::NotRunning) {
            // Only when the client goes away mid-stop: the helper releases held input on SIGTERM.
            process->terminate();
            // Each wait blocks for at most 500 ms, so a process that ignores the first signal
            // holds up destruction for about a second.
            if (!process->waitForFinished(500))
                process->kill();
            process->waitForFinished(500);
        }
        process->deleteLater();
    }
};

InputHelperClient::InputHelperClient(Clock& clock, QObject* parent)
    : QObject(parent), pid(QCoreApplication::applicationPid()), m_clock(clock)
{
}

InputHelperClient::~InputHelperClient()
{
    shutdown();
}

void InputHelperClient::shutdown()
{
    supported = false;
    consented = false;
    if (m_helper) {
        // Taken out of m_helper before its calls fail, so a caller that reacts with another call
        // gets HELPER_CLOSED at once. If this is the last reference, the end of the block runs
        // ~Helper, which terminates a process still running.
        auto helper = std::move(m_helper);
        helper->detached = true;
        failPending(*helper, closedByClient);
        if (helper->process->state() != QProcess::NotRunning) {
            helper->process->write(R"({"requestId":"shutdown","type":"stop"})"
                                   "\n");
            helper->process->closeWriteChannel();
        }
    }
    // Calls still waiting on an earlier helper fail now too, while their callers exist: left to
    // their timeouts they would come back to callers that are gone.
    for (const auto& weak : std::exchange(m_started, {}))
        if (auto earlier = weak.lock())
            failPending(*earlier, closedByClient);
}

QString InputHelperClient::executable()
{
    // Unset and empty look the same here, so an empty variable falls back to the path beside the
    // application.
    const QByteArray configured = qgetenv("FAROLIVENT_INPUT_HELPER");
    if (!configured.isEmpty())
        return QString::fromLocal8Bit(configured);
    // Symbolic links are resolved first: an application at /opt/app/x started through /usr/bin/x
    // looks in /opt/app.
    const QString own = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    return QFileInfo(own).absolutePath() + QStringLiteral("/farolivent-input");
}

QCoro::Task<void> InputHelperClient::probe()
{
    {
        // The helper that was current has ended before the next one starts.
        auto stopping = detach()();
        co_await std::move(stopping);
    }
    // Carries the failure out of the catch block, because C++ does not allow co_await inside a
    // handler.
    bool failed = false;
    try {
        auto helper = std::make_shared<Helper>();
        helper->process = new QProcess();
        QProcess* process = helper->process;
        // Nothing here reads standard error; left on a pipe, it would pile up in QProcess's
        // buffer.
        process->setStandardErrorFile(QProcess::nullDevice());
        std::weak_ptr<Helper> weak = helper;
        connect(process, &QProcess::started, this, [weak] {
            if (auto h = weak.lock())
                h->started = true;
        });
        connect(process, &QProcess::readyReadStandardOutput, this, [this, weak] {
            if (auto h = weak.lock())
                onOutput(h);
        });
        auto gone = [this, weak] {
            if (auto h = weak.lock()) {
                // Output still in the pipe is read before the helper is marked as exited, so
                // replies written just before the end complete their requests. Several signals can
                // lead here for one exit; after the first, both calls return early.
                onOutput(h);
                exited(h);
            }
        };
        connect(process, &QProcess::readChannelFinished, this, gone);
        connect(process, &QProcess::finished, this, gone);
        connect(process, &QProcess::errorOccurred, this, [gone](QProcess::ProcessError error) {
            // A failed start brings no `finished` signal, so without this the first call would
            // wait out its timeout. The other errors do not mean that the process is gone.
            if (error == QProcess::FailedToStart || error == QProcess::Crashed)
                gone();
        });
        // Set before start(): should the failure be signalled from inside start(), exited() finds
        // this helper as the current one and resets it, and call() below then throws at once.
        m_helper = helper;
        std::erase_if(m_started, [](const std::weak_ptr<Helper>& weak) { return weak.expired(); });
        m_started.push_back(helper);
        process->start(program.isEmpty() ? executable() : program,
                       {QStringLiteral("--stdio"), QStringLiteral("--protect-pid"), QString::number(pid)});

        // There is no wait for `started`; QProcess buffers the line until the process can take it.
        auto asking = call(QStringLiteral("capabilities"));
        const Json result = co_await std::move(asking);
        // Gives nullptr for a missing member and for a JSON null alike. The pointer reaches into
        // `result`.
        auto member = [&result](const char* name) -> const Json* {
            auto it = result.find(name);
            return it == result.end() || it->is_null() ? nullptr : &*it;
        };
        const Json* guardValue = member("guard");
        const Json* displayList = member("displays");
        if (displayList && !displayList->is_array())
            throw std::runtime_error("the helper's displays are not a list");
        // Whole JSON values are compared, so just a literal true counts; 1 or "true" gives false.
        supported = result.value("supported", Json()) == Json(true);
        consentIsPortal = result.value("consent", Json()) == Json("portal");
        consented = result.value("consented", Json()) == Json(true);
        guard = guardValue ? jsonText(*guardValue) : QStringLiteral("none");
        // setHostWindow() remembers the window state even with no helper running, so a new helper
        // that asks for it gets the present state here and later changes from there.
        if (guard == QLatin1String("app")) {
            Json window = Json::object();
            window["pointerInside"] = pointerInside;
            window["focused"] = focused;
            auto reporting = call(QStringLiteral("host_window"), std::move(window));
            co_await std::move(reporting);
        }
        // The old list is replaced, and entries that are not objects are skipped: a list of one
        // object and the number 3 leaves one display.
        displays.clear();
        if (displayList)
            for (const auto& entry : *displayList)
                if (entry.is_object())
                    displays.push_back(entry);
        if (const Json* text = member("reason"))
            reason = jsonText(*text);
        else
            reason = supported ? QStringLiteral("Native input available") : QStringLiteral("Native input unavailable");
    } catch (...) {
        qCDebug(lcFailures).noquote() << QStringLiteral("Farolivent input helper unavailable: ")
                + maskSecrets(describe(std::current_exception()));
        reason = QStringLiteral("Keyboard and mouse control is unavailable: the input helper could not be started");
        failed = true;
    }
    if (failed) {
        supported = false;
        // Ends a process that started but answered badly or too late; after a failed start there
        // is no current helper and this does nothing.
        auto closing = close();
        co_await std::move(closing);
    }
}

QCoro::Task<Json> InputHelperClient::call(QString type, Json args)
{
    auto request = callFor(std::move(type), std::move(args), requestTimeoutMs);
    co_return co_await std::move(request);
}

QCoro::Task<Json> InputHelperClient::callFor(QString type, Json args, qint64 timeoutMs)
{
    // Own reference: m_helper may change while this coroutine is suspended, and the clean-up at
    // the end needs the map the request was entered in.
    auto helper = m_helper;
    if (!helper || helper->exited || helper->detached)
        throw HelperError(QStringLiteral("HELPER_CLOSED"), QStringLiteral("Keyboard and mouse control is not running"));
    // The counter belongs to the client and runs on across restarts, so a new helper does not get
    // an id again. The stop line's id "shutdown" cannot clash with these decimal ids.
    const QString id = QString::number(++m_lastRequestId);
    auto pending = std::make_shared<Pending>();
    helper->pending[id] = pending;

    Json request = Json::object();
    // ordered_json keeps insertion order. Request 7 of type host_window with `focused` true
    // becomes {"requestId":"7","type":"host_window","focused":true}. A member of `args` with one
    // of these two names would replace the value set here.
    request["requestId"] = id.toStdString();
    request["type"] = type.toStdString();
    if (args.is_object())
        for (auto it = args.begin(); it != args.end(); ++it)
            request[it.key()] = it.value();
    QByteArray line = QByteArray::fromStdString(request.dump());
    // dump() without indentation writes no line breaks and escapes those inside strings, so this
    // newline is the only one and marks the end of the request.
    line += '\n';
    // A short write completes the request with an error instead of throwing here, so the timer and
    // map entry are still cleaned up below.
    if (helper->process->write(line) != line.size())
        pending->fail(std::make_exception_ptr(HelperError(QStringLiteral("HELPER_CLOSED"), stoppedByItself)));

    auto timer = m_clock.singleShot(timeoutMs, [pending] {
        pending->fail(std::make_exception_ptr(
            HelperError(QStringLiteral("HELPER_TIMEOUT"), QStringLiteral("The input helper stopped responding"))));
    });
    if (!pending->complete) {
        auto replied = nextSignal(&pending->done, &Signal::fired);
        co_await std::move(replied);
    }
    timer->stop();
    timer.release()->deleteLater(); // we may be inside its own emission
    // After a timeout or a failed write the entry is still there and must go; a late reply then
    // matches nothing and is dropped. After a reply it has been removed already.
    auto it = helper->pending.find(id);
    if (it != helper->pending.end() && it->second == pending)
        helper->pending.erase(it);
    if (pending->error)
        std::rethrow_exception(pending->error);
    co_return std::move(pending->result);
}

QCoro::Task<std::optional<QString>> InputHelperClient::consent(std::optional<QString> restoreToken)
{
    Json args = Json::object();
    if (restoreToken)
        args["restoreToken"] = restoreToken->toStdString();
    // The helper is given 180 s and this side waits 190 s, so an answer sent at the helper's own
    // limit has 10 s to arrive.
    args["timeoutMs"] = consentHelperTimeoutMs;
    auto request = callFor(QStringLiteral("consent"), std::move(args), consentTimeoutMs);
    const Json result = co_await std::move(request);
    // A refusal, timeout or lost link throws from the await above and does not get here.
    consented = true;
    auto token = result.find("restoreToken");
    // A missing, non-string or empty token all mean that there is none to store.
    if (token != result.end() && token->is_string() && !token->get<std::string>().empty())
        co_return QString::fromStdString(token->get<std::string>());
    co_return std::nullopt;
}

void InputHelperClient::setHostWindow(bool nowFocused, bool nowPointerInside)
{
    if (nowFocused == focused && nowPointerInside == pointerInside)
        return;
    focused = nowFocused;
    pointerInside = nowPointerInside;
    if (guard != QLatin1String("app") || !m_helper)
        return;
    // The lambda takes its values as parameters, not captures: parameters are copied into the
    // coroutine's frame, while captures would die with the lambda at the end of this statement.
    startDetached(
        [](InputHelperClient* self, Json args) -> QCoro::Task<void> {
            auto reporting = self->call(QStringLiteral("host_window"), std::move(args));
            co_await std::move(reporting);
        }(this, Json{{"pointerInside", pointerInside}, {"focused", focused}}),
        reportDetachedFailure(QStringLiteral("Telling the input helper about the app window")));
}

std::function<QCoro::Task<void>()> InputHelperClient::detach()
{
    auto helper = std::move(m_helper);
    m_helper.reset();
    supported = false;
    consented = false;
    if (!helper)
        return []() -> QCoro::Task<void> { co_return; };
    helper->detached = true;
    // The action captures the clock and the helper but not `this`, so it can run after the client
    // is gone, as long as the clock still exists.
    Clock* clock = &m_clock;
    return [helper, clock]() -> QCoro::Task<void> { return stop(helper, *clock); };
}

QCoro::Task<void> InputHelperClient::close()
{
    auto stopping = detach()();
    co_await std::move(stopping);
}

QCoro::Task<void> InputHelperClient::stop(std::shared_ptr<Helper> helper, Clock& clock)
{
    failPending(*helper, closedByClient);
    QProcess* process = helper->process;
    if (process->state() == QProcess::NotRunning)
        co_return;
    bool stopped = false;
    const QByteArray line = R"({"requestId":"shutdown","type":"stop"})"
                            "\n";
    if (process->write(line) == line.size()) {
        process->closeWriteChannel();
        Signal race;
        // `race` lives in this coroutine's frame; the timer and the connection are both ended
        // below before it goes out of scope.
        auto timer = clock.singleShot(stopGraceMs, [&race] { Q_EMIT race.fired(); });
        auto finished = connect(process, &QProcess::finished, &race, &Signal::fired);
        // Checked after connecting: a process that ended during the write has no further signal to
        // send, and waiting would last the whole grace time.
        if (process->state() != QProcess::NotRunning) {
            auto raced = nextSignal(&race, &Signal::fired);
            co_await std::move(raced);
        }
        disconnect(finished);
        timer->stop();
        timer.release()->deleteLater();
        stopped = process->state() == QProcess::NotRunning;
    }
    // Also reached when the stop line could not be written, in which case there is no grace time.
    if (!stopped && process->state() != QProcess::NotRunning) {
        process->kill();
        auto killed = nextSignal(process, &QProcess::finished);
        co_await std::move(killed);
    }
}

void InputHelperClient::failPending(Helper& helper, const QString& message)
{
    // The map is moved out first because fail() can resume a caller inside the loop, and that
    // caller erases from or adds to helper.pending.
    auto pending = std::move(helper.pending);
    helper.pending.clear();
    for (auto& [id, completer] : pending)
        completer->fail(std::make_exception_ptr(HelperError(QStringLiteral("HELPER_CLOSED"), message)));
}

void InputHelperClient::onOutput(const std::shared_ptr<Helper>& helper)
{
    if (helper->exited)
        return;
    helper->buffer += helper->process->readAllStandardOutput();
    qsizetype end;
    // `exited` is read again each round, since handling a line can resume callers that change the
    // helper. Bytes after the last newline stay in the buffer for the next read.
    while (!helper->exited && (end = helper->buffer.indexOf('\n')) >= 0) {
        const QByteArray line = helper->buffer.left(end);
        helper->buffer.remove(0, end + 1);
        // Stateless makes a sequence cut off at the end of the line an error instead of keeping it
        // for a next call.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // The decoder returns a lazy object; building the QString does the decoding, so hasError()
        // must come after it.
        const QString text = utf8(line);
        if (utf8.hasError()) {
            // Output that is not UTF-8 ends the link like the end of the output.
            exited(helper);
            // exited() only updates the client's state, so a process still running has to be
            // killed here.
            if (helper->process->state() != QProcess::NotRunning)
                helper->process->kill();
            return;
        }
        handleLine(helper, line);
    }
    // Applies to the unfinished rest alone: 1048576 bytes without a newline may still wait, one
    // more gives up. The text passed on is not JSON, which leads handleLine() to close the link.
    if (!helper->exited && helper->buffer.size() > maxReplyLineBytes) {
        helper->buffer.clear();
        handleLine(helper, QByteArray("unreadable"));
    }
}

void InputHelperClient::handleLine(const std::shared_ptr<Helper>& helper, const QByteArray& line)
{
    // A line that is not JSON, or nests too deep, is unreadable like one that is not an object.
    const Json reply =
        wire::parseBoundedJson<Json>(std::string_view(line.constData(), size_t(line.size()))).value_or(Json());
    // close() acts on m_helper, so without the comparison a bad line from an old process would
    // stop its successor.
    auto closeIfRunning = [this, &helper] {
        if (helper == m_helper)
            startDetached(close());
    };
    if (!reply.is_object()) {
        closeIfRunning();
        return;
    }
    std::shared_ptr<Pending> pending;
    auto id = reply.find("requestId");
    if (id != reply.end() && id->is_string()) {
        auto it = helper->pending.find(QString::fromStdString(id->get<std::string>()));
        if (it != helper->pending.end()) {
            // Removed before it completes, so a second reply with the same id finds nothing.
            pending = std::move(it->second);
            helper->pending.erase(it);
        }
    }
    // Late replies to timed-out requests end here, as does an answer to the stop line.
    if (!pending)
        return;
    auto result = reply.find("result");
    if (reply.value("ok", Json()) == Json(true)) {
        if (result != reply.end() && !result->is_object()) {
            // Fail the request now rather than leave it to its time-out, and let go of the helper.
            pending->fail(std::make_exception_ptr(HelperError(QStringLiteral("HELPER_CLOSED"), closedByClient)));
            closeIfRunning();
            return;
        }
        // A missing result counts as an empty object; an explicit null is not an object and has
        // failed above.
        pending->finish(result == reply.end() ? Json::object() : *result);
        return;
    }
    // Each default stands unless its member is present and not null: an error holding just the
    // code STALE_EPOCH keeps this message, and recoverable() is true for it.
    QString code = QStringLiteral("HELPER_ERROR");
    QString message = QStringLiteral("The input helper refused the request");
    auto error = reply.find("error");
    if (error != reply.end() && error->is_object()) {
        auto c = error->find("code");
        if (c != error->end() && !c->is_null())
            code = jsonText(*c);
        auto m = error->find("message");
        if (m != error->end() && !m->is_null())
            message = jsonText(*m);
    }
    pending->fail(std::make_exception_ptr(HelperError(code, message)));
}

void InputHelperClient::exited(const std::shared_ptr<Helper>& helper)
{
    if (helper->exited)
        return;
    helper->exited = true;
    // The helper stops being the current one before its waiting calls fail: a caller that
    // answers a failure with another call must not queue it on a program that is gone, where
    // only its timeout would end it, perhaps after the caller itself is gone.
    const bool current = helper == m_helper;
    // A helper that was already let go must not clear the flags of the one that followed it.
    if (current) {
        m_helper.reset();
        supported = false;
        consented = false;
    }
    failPending(*helper, stoppedByItself);
    // A program that never started is a failed start, not a helper that went away.
    if (current && !helper->detached && helper->started && onExited)
        onExited();
}

} // namespace fv

#include "input_helper_client.moc"
