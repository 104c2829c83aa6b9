/*
 * Answers an app's screen sharing calls: listing sources, making thumbnails, and starting and
 * stopping captures that feed video tracks. handle picks a coroutine by method name. getSources
 * stores its listing, and getDisplayMedia checks a requested id against it before it files a
 * capture in m_captures and waits for the start. Whatever ends a capture takes it out of that map
 * before stopping it, so a coroutine must look its entry up again after a wait. Stream ids are
 * kept apart in m_streams, because a stream can outlive its capture. Waiting coroutines resume
 * through the application's event loop, which has to be running.
 */
#include "capture/display_media_binding.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
#include <QUuid>

#include "platform/async.h"

#include <cmath>
#include <coroutine>

namespace fv {

namespace {
const QString kError = QStringLiteral("error");

// Goes by the stored type, not by what could be converted: the text "30" and a bool are not
// numbers here.
bool isNumber(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// True for a true bool or a number other than zero; text, lists and a missing value count as
// false.
bool truthy(const QVariant& v)
{
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    if (isNumber(v))
        return v.toDouble() != 0.0;
    return false;
}

// Falls back as a whole: if either side is missing or not a number, the other is ignored too. Each
// side is limited by itself, so the shape may change: 4000 x 500 becomes 1920 x 500.
QSize sizeFrom(const QVariant& v, QSize fallback)
{
    if (v.typeId() != QMetaType::QVariantMap)
        return fallback;
    const QVariantMap m = v.toMap();
    const QVariant w = m.value(QStringLiteral("width"));
    const QVariant h = m.value(QStringLiteral("height"));
    if (!isNumber(w) || !isNumber(h))
        return fallback;
    // Thumbnails stay small: never more than a full-HD picture.
    return QSize(std::clamp(int(w.toDouble()), 0, 1920), std::clamp(int(h.toDouble()), 0, 1080));
}

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

// A text that arrives once (empty: success), awaited by one coroutine.
struct DisplayMediaBinding::Outcome {
    // No value means not finished yet, which differs from an empty text.
    std::optional<QString> text;
    // Room for one coroutine: a second one waiting on the same outcome would overwrite the first,
    // which would then never resume.
    std::coroutine_handle<> waiter;

    // The first result stands and later ones are dropped, so a start that reports back after a
    // stop cannot undo "stopped". No lock guards the two fields: finishing and awaiting have to
    // happen on the same thread.
    void finish(const QString& t)
    {
        if (text)
            return;
        text = t;
        // The handle is cleared as it is taken, so the coroutine is resumed once.
        if (auto h = std::exchange(waiter, {})) {
            // Resumed from the event loop, never from inside the caller of finish().
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
        }
    }

    // Shares ownership of the outcome, which keeps it alive for the waiting coroutine even when
    // the capture that held it is erased.
    struct Awaiter {
        std::shared_ptr<Outcome> state;
        // A result that came before the wait is taken at once, without suspending; finish() had no
        // waiter to resume then.
        bool await_ready() const noexcept { return state->text.has_value(); }
        void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
        QString await_resume() const { return *state->text; }
    };
};

// Sorts the constraints into three cases: a map of settings, a plain yes, and anything else. The
// last sets lookUp without an id, which getDisplayMedia answers with an error.
DisplayMediaRequest parseDisplayMediaConstraints(const QVariant& constraints)
{
    DisplayMediaRequest request;
    const QVariant video = constraints.toMap().value(QStringLiteral("video"));
    if (video.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = video.toMap();
        const QVariant deviceId = map.value(QStringLiteral("deviceId"));
        const QVariant mandatory = map.value(QStringLiteral("mandatory"));
        if (mandatory.typeId() == QMetaType::QVariantMap) {
            const QVariant rate = mandatory.toMap().value(QStringLiteral("frameRate"));
            // Infinity and not-a-number are refused first, as their conversion to int is
            // undefined. The fraction is then cut off and the range applied: -5.5 becomes -5 and
            // then -1.
            if (isNumber(rate) && std::isfinite(rate.toDouble()))
                request.fps = int(std::clamp(std::trunc(rate.toDouble()), -1.0, double(kMaxCaptureFps)));
        }
        if (deviceId.typeId() == QMetaType::QVariantMap) {
            const QVariant exact = deviceId.toMap().value(QStringLiteral("exact"));
            if (exact.typeId() == QMetaType::QString)
                request.sourceId = exact.toString();
            // Set even when "exact" is missing or not text. A request that names a device badly
            // thus fails the lookup instead of quietly getting the default screen.
            request.lookUp = true;
        }
        return request;
    }
    if (truthy(video))
        return request;    // the default screen at 30 frames a second
    request.lookUp = true; // no usable video constraint: no source can match
    return request;
}

DisplayMediaBinding::DisplayMediaBinding(CaptureBackend& backend, ScreenCastTracks& tracks,
                                         MethodChannel* captureChannel, QObject* parent)
    : QObject(parent), m_backend(backend), m_tracks(tracks), m_captureChannel(captureChannel)
{
}

DisplayMediaBinding::~DisplayMediaBinding()
{
    // The handler goes first, so no new call can arrive while the captures are being stopped.
    if (m_channel)
        m_channel->setHandler({});
    // Coroutines waiting for a start are resumed later from the event loop, when this object is
    // gone; their QPointer is null by then and they return without touching a member.
    stopAll();
}

void DisplayMediaBinding::install(MethodChannel* channel)
{
    m_channel = channel;
    // The channel may keep the handler longer than this object lives, so the handler holds a
    // pointer that turns null.
    QPointer<DisplayMediaBinding> self(this);
    channel->setHandler([self](QString method, QVariant arguments) -> QCoro::Task<MethodResult> {
        if (!self)
            co_return MethodResult::notImplemented();
        // The captured pointer is used only before the wait: captures live in the handler object,
        // not in the coroutine's frame, and the handler may be replaced meanwhile.
        auto task = self->handle(std::move(method), std::move(arguments));
        co_return co_await std::move(task);
    });
}

// Missing arguments are not refused here. An absent trackId or streamId becomes an empty text,
// which matches no capture or stream, and the call still succeeds.
QCoro::Task<MethodResult> DisplayMediaBinding::handle(QString method, QVariant arguments)
{
    // Every awaited task is made in a statement of its own: GCC 12 destroys some temporaries
    // of a co_await expression twice.
    const QVariantMap args = arguments.toMap();
    std::optional<QCoro::Task<MethodResult>> task;
    if (method == QLatin1String("getDisplayMedia"))
        task.emplace(getDisplayMedia(args));
    else if (method == QLatin1String("getSources"))
        task.emplace(getSources(args));
    else if (method == QLatin1String("getThumbnail"))
        task.emplace(getThumbnail(args));
    else if (method == QLatin1String("trackStop"))
        task.emplace(stopTrack(args.value(QStringLiteral("trackId")).toString()));
    else if (method == QLatin1String("streamDispose"))
        task.emplace(disposeStream(args.value(QStringLiteral("streamId")).toString()));
    if (!task)
        co_return MethodResult::notImplemented();
    co_return co_await std::move(*task);
}

// The arguments are taken by value because the coroutine needs them after the caller's copy may be
// gone; the other coroutines here do the same.
QCoro::Task<MethodResult> DisplayMediaBinding::getSources(QVariantMap args)
{
    QPointer<DisplayMediaBinding> self(this);
    bool screens = true;
    bool windows = true;
    const QVariant types = args.value(QStringLiteral("types"));
    // Without "types" both kinds are listed. When it is given, only the kinds it names are, so a
    // list with neither word gives no sources.
    if (types.isValid()) {
        const QStringList list = types.toStringList();
        screens = list.contains(QStringLiteral("screen"));
        windows = list.contains(QStringLiteral("window"));
    }
    const QSize size = sizeFrom(args.value(QStringLiteral("thumbnailSize")), QSize(256, 144));
    auto listing = m_backend.listSources(screens, windows, size);
    std::vector<SourceInfo> sources = co_await std::move(listing);
    // This object may have been destroyed during the wait, so the check must come before any
    // member is used.
    if (!self)
        co_return MethodResult::error(QStringLiteral("UNAVAILABLE"), QStringLiteral("The capture service has closed"));
    QVariantList out;
    for (const auto& s : sources) {
        QVariantMap entry{
            {QStringLiteral("id"), s.id},
            {QStringLiteral("name"), s.name},
            {QStringLiteral("type"), s.screen ? QStringLiteral("screen") : QStringLiteral("window")},
            {QStringLiteral("thumbnailSize"),
             QVariantMap{{QStringLiteral("width"), size.width()}, {QStringLiteral("height"), size.height()}}},
        };
        if (!s.thumbnail.isEmpty())
            entry.insert(QStringLiteral("thumbnail"), s.thumbnail);
        out.append(entry);
    }
    // Replaces the earlier listing rather than adding to it: after a listing of screens only,
    // getDisplayMedia no longer finds a window's id. It is moved last because the loop above still
    // reads it.
    m_lastListing = std::move(sources);
    m_listed = true;
    co_return MethodResult::success(QVariantMap{{QStringLiteral("sources"), out}});
}

// An empty id or a picture that could not be made is a success without a value, not an error. No
// member is used after the wait, so no check for a destroyed object is needed.
QCoro::Task<MethodResult> DisplayMediaBinding::getThumbnail(QVariantMap args)
{
    const QString id = args.value(QStringLiteral("sourceId")).toString();
    const QSize size = sizeFrom(args.value(QStringLiteral("thumbnailSize")), QSize(256, 144));
    if (id.isEmpty())
        co_return MethodResult::success();
    auto loading = m_backend.thumbnail(id, size);
    const QByteArray png = co_await std::move(loading);
    co_return png.isEmpty() ? MethodResult::success() : MethodResult::success(png);
}

// An unknown source, a track that cannot be made and a capture that does not start all come back
// as a success whose map holds an "error" text, so callers have to look for that key.
QCoro::Task<MethodResult> DisplayMediaBinding::getDisplayMedia(QVariantMap args)
{
    QPointer<DisplayMediaBinding> self(this);
    const DisplayMediaRequest request = parseDisplayMediaConstraints(args.value(QStringLiteral("constraints")));

    if (request.lookUp) {
        // Without an id no listing could help, so the request goes straight to the failure below.
        if (!m_listed && request.sourceId) {
            // Nothing was listed yet: list now so that a known id can be found.
            auto listing = m_backend.listSources(true, true, QSize());
            auto sources = co_await std::move(listing);
            if (!self)
                co_return MethodResult::error(QStringLiteral("UNAVAILABLE"),
                                              QStringLiteral("The capture service has closed"));
            // A getSources call may have finished during the wait; its listing is then kept.
            if (!m_listed) {
                m_lastListing = std::move(sources);
                m_listed = true;
            }
        }
        const bool known = request.sourceId
            && std::any_of(m_lastListing.begin(), m_lastListing.end(),
                           [&](const SourceInfo& s) { return s.id == *request.sourceId; });
        if (!known) {
            const QString shown = request.sourceId ? *request.sourceId : QStringLiteral("(null)");
            co_return MethodResult::success(
                QVariantMap{{kError, QString(QStringLiteral("No source found for id: ") + shown)}});
        }
    }

    const QString streamId = newId();
    const QString trackId = newId();
    // Nothing is registered before the track exists, so a failure here needs no cleanup.
    std::shared_ptr<VideoFrameSink> sink = m_tracks.createScreenCastTrack(streamId, trackId);
    if (!sink)
        co_return MethodResult::success(
            QVariantMap{{kError, QStringLiteral("The video source for the screen could not be made")}});

    // Keys count up and are not reused, so a late signal from an ended capture cannot reach a
    // newer one.
    const quint64 key = m_nextKey++;
    m_streams.push_back(streamId);
    // The reference is good only until the wait below, during which the entry may be erased.
    Capture& capture = m_captures[key];
    capture.streamId = streamId;
    capture.trackId = trackId;
    capture.capturer = m_backend.createCapturer(std::move(sink));
    // Has to exist before the capturer starts, so that a stop during the start has something to
    // finish.
    capture.start = std::make_shared<Outcome>();
    auto started = capture.start;
    // Passes the key rather than the entry, which may be gone when the signal comes. With this
    // object as context, the connection ends when it is destroyed.
    connect(capture.capturer.get(), &ScreenCapturer::died, this,
            [this, key](const QString& reason) { captureDied(key, reason); });
    // The callback holds only the outcome, so it may run after the capture or this object is gone.
    // If it runs within start(), the wait below does not suspend.
    capture.capturer->start(request.fps, request.sourceId, [started](QString error) { started->finish(error); });
    Outcome::Awaiter startWait{started};
    const QString error = co_await startWait;

    const QVariantMap stopped{{kError, QStringLiteral("The screen capture was stopped before it started")}};
    if (!self)
        co_return MethodResult::success(stopped);
    // stopTrack, disposeStream or captureDied may have removed the entry during the wait, so it is
    // looked up afresh.
    auto it = m_captures.find(key);
    if (it == m_captures.end())
        co_return MethodResult::success(stopped); // stopped while it started; its stream is released
    // A failed start undoes everything registered above: the capture, the stream id and the stream
    // itself. The capturer is moved out before its entry is erased and stops in the background, so
    // the answer does not wait for it.
    if (!error.isEmpty()) {
        qWarning("Screen capture failed to start: %s", qPrintable(error));
        auto capturer = std::move(it->second.capturer);
        m_captures.erase(it);
        std::erase(m_streams, streamId);
        m_tracks.releaseStream(streamId);
        startDetached(stopCapture(std::move(capturer)));
        co_return MethodResult::success(
            QVariantMap{{kError, QString(QStringLiteral("The screen capture could not start: ") + error)}});
    }

    const QVariantMap track{
        {QStringLiteral("id"), trackId},    {QStringLiteral("kind"), QStringLiteral("video")},
        {QStringLiteral("label"), trackId}, {QStringLiteral("enabled"), true},
        {QStringLiteral("remote"), true},   {QStringLiteral("readyState"), QStringLiteral("live")},
    };
    co_return MethodResult::success(QVariantMap{
        {QStringLiteral("streamId"), streamId},
        {QStringLiteral("audioTracks"), QVariantList()},
        {QStringLiteral("videoTracks"), QVariantList{track}},
    });
}

// Owns the capturer until it reports that it has stopped, and destroys it after that. No member is
// used, so a detached call can finish even after the binding is gone.
QCoro::Task<void> DisplayMediaBinding::stopCapture(std::unique_ptr<ScreenCapturer> capturer)
{
    if (!capturer)
        co_return;
    auto done = std::make_shared<Outcome>();
    capturer->stop([done] { done->finish(QString()); });
    Outcome::Awaiter stopWait{done};
    co_await stopWait;
    // Destroyed from the event loop, never inside one of its own signals.
}

// Ends the capture but not its stream, which stays in m_streams until disposeStream or stopAll. An
// unknown or already stopped track is a success.
QCoro::Task<MethodResult> DisplayMediaBinding::stopTrack(QString trackId)
{
    for (auto it = m_captures.begin(); it != m_captures.end(); ++it) {
        if (it->second.trackId != trackId)
            continue;
        auto capturer = std::move(it->second.capturer);
        // Wakes a getDisplayMedia call still waiting for this start; it finds no entry and reports
        // the stop. If the start has already finished, this does nothing.
        if (it->second.start)
            it->second.start->finish(QStringLiteral("stopped"));
        // Erased before the wait, so no iterator is held across it and a second stop of the same
        // track finds nothing.
        m_captures.erase(it);
        auto stopping = stopCapture(std::move(capturer));
        co_await std::move(stopping);
        co_return MethodResult::success();
    }
    co_return MethodResult::success();
}

QCoro::Task<MethodResult> DisplayMediaBinding::disposeStream(QString streamId)
{
    // The capturers are gathered first and awaited only after the map has been walked, since other
    // calls may change the map during a wait.
    std::vector<std::unique_ptr<ScreenCapturer>> capturers;
    for (auto it = m_captures.begin(); it != m_captures.end();) {
        if (it->second.streamId == streamId) {
            if (it->second.start)
                it->second.start->finish(QStringLiteral("stopped"));
            capturers.push_back(std::move(it->second.capturer));
            it = m_captures.erase(it);
        } else {
            ++it;
        }
    }
    // The stream is released only if its id was still listed, so disposing twice releases it once.
    // This also covers a stream whose capture has already ended.
    if (std::erase(m_streams, streamId) > 0)
        m_tracks.releaseStream(streamId);
    for (auto& capturer : capturers) {
        auto stopping = stopCapture(std::move(capturer));
        co_await std::move(stopping);
    }
    co_return MethodResult::success();
}

void DisplayMediaBinding::stopAll()
{
    // The map is emptied before anything is stopped, so a signal arriving during the stop finds no
    // entry and captureDied ignores it.
    auto captures = std::move(m_captures);
    m_captures.clear();
    for (auto& [key, capture] : captures) {
        if (capture.start)
            capture.start->finish(QStringLiteral("stopped"));
        // No callback is given because nothing waits here; unlike stopCapture, this path runs to
        // its end without suspending.
        if (capture.capturer)
            capture.capturer->stop({});
    }
    captures.clear(); // joins every capture thread
    // Taking the list leaves it empty, so a further call releases nothing twice.
    for (const auto& streamId : std::exchange(m_streams, {}))
        m_tracks.releaseStream(streamId);
}

void DisplayMediaBinding::captureDied(quint64 key, const QString& reason)
{
    auto it = m_captures.find(key);
    // The capture was already stopped or disposed of, so its end is no news to the app.
    if (it == m_captures.end())
        return;
    qWarning("Screen capture stopped: %s", qPrintable(reason));
    // The stream stays until the App disposes of it, as it does when it ends the session.
    auto capturer = std::move(it->second.capturer);
    m_captures.erase(it);
    // This runs inside the capturer's own signal, so it can neither wait for the stop nor destroy
    // the capturer here; the detached coroutine takes it over.
    startDetached(stopCapture(std::move(capturer)));
    startDetached(reportStopped());
}

// The message carries no track or stream id. Without a capture channel, or once it has been
// destroyed, nothing is sent.
QCoro::Task<void> DisplayMediaBinding::reportStopped()
{
    QPointer<MethodChannel> channel = m_captureChannel;
    if (channel) {
        auto call = channel->invokeApp(QStringLiteral("captureStopped"));
        co_await std::move(call);
    }
}

} // namespace fv
