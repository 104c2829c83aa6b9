/*
 * Runs one HTTP GET as a coroutine that sleeps on a single signal, Wake::poke. The reply's
 * signals, the time limit and cancel() all lead to that signal, and the loop in download() then
 * looks again at the flags in Run and at the state of the reply, so it need not know what woke it.
 * m_run lets cancel() reach the Run that the coroutine also holds. A failure is stored first and
 * rethrown once the file and the client are closed.
 */
#include "updates/update_downloader.h"

#include "platform/clock.h"
#include "platform/signal_await.h"
#include "updates/sha256_stream.h"
#include "updates/update_types.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace fv {

namespace {

// The most that one pass hashes, writes and reports, so progress moves in steps of at most 64 KiB.
constexpr qint64 chunkBytes = 64 * 1024;
// What Qt Network buffers of the body before it stops reading the socket.
constexpr qint64 replyBufferBytes = 1024 * 1024;

// Wakes the download's coroutine: something of the reply, a time limit or a cancel happened.
class Wake : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void poke();
};

// The reason is set into a sentence, so it needs no full stop of its own: "the connection ended
// early" becomes "The download failed: the connection ended early."
UpdateError failed(const QString& reason)
{
    return UpdateError(UpdateFailure::download, u"The download failed: " + reason + u'.');
}

UpdateError tooLarge()
{
    return failed(QStringLiteral("the file is larger than an update can be"));
}

UpdateError cancelledError()
{
    return UpdateError(UpdateFailure::cancelled, QStringLiteral("Cancelled."));
}

QString stoppedAnswering()
{
    return QStringLiteral("the connection stopped answering");
}

// The reason text of a failed reply.
QString reasonOf(const QNetworkReply& reply)
{
    switch (reply.error()) {
    case QNetworkReply::TimeoutError:
        return stoppedAnswering();
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("the secure connection could not be set up");
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return QStringLiteral("the download server could not be reached");
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        return reply.errorString();
    default:
        return QStringLiteral("the connection failed");
    }
}

} // namespace

// What the coroutine and cancel() share. The guarded pointers turn null when Qt deletes an object,
// hence the null checks before use.
struct HttpUpdateDownloader::Run {
    // Qt objects are let go with deleteLater: the coroutine may end inside one of their signals.
    QPointer<QNetworkAccessManager> manager;
    QPointer<QNetworkReply> reply;
    QPointer<Wake> wake;
    QPointer<Timer> deadline;
    bool cancelled = false;
    bool timedOut = false;

    ~Run()
    {
        if (reply) {
            // abort() emits finished() at once, so the connections are cut first; otherwise a
            // dying Run would still be signalled.
            reply->disconnect();
            reply->abort();
            reply->deleteLater();
        }
        for (QObject* object : {static_cast<QObject*>(manager.data()), static_cast<QObject*>(wake.data()),
                                static_cast<QObject*>(deadline.data())})
            if (object)
                object->deleteLater();
        // deleteLater() merely schedules the deletion, so the timer still exists here; stopping it
        // keeps it from firing into a Run that is gone.
        if (deadline)
            deadline->stop();
    }
};

HttpUpdateDownloader::HttpUpdateDownloader(Clock& clock, DownloadTimings timings, QString userAgent)
    : m_clock(clock), m_timings(timings), m_userAgent(std::move(userAgent))
{
}

HttpUpdateDownloader::~HttpUpdateDownloader()
{
    cancel();
}

QString HttpUpdateDownloader::defaultUserAgent()
{
    return u"Farolivent/" + appVersion();
}

void HttpUpdateDownloader::cancel()
{
    // The local copy keeps the Run alive to the end of this function, because the poke may let the
    // coroutine finish and reset m_run. The flag is set before anything is closed, so that
    // whatever the abort reports is read as a cancel.
    const std::shared_ptr<Run> run = m_run;
    if (!run)
        return;
    run->cancelled = true;
    // Closes the client at once; the running download wakes and ends as cancelled.
    if (run->reply)
        run->reply->abort();
    if (run->wake)
        Q_EMIT run->wake->poke();
}

QCoro::Task<QString> HttpUpdateDownloader::download(QUrl uri, QString partFile, Progress onProgress)
{
    auto run = std::make_shared<Run>();
    m_run = run;
    run->manager = new QNetworkAccessManager();
    run->wake = new Wake();
    // Ownership passes from the unique pointer to Run, whose destructor schedules the deletion.
    run->deadline = m_clock.createTimer().release();

    QNetworkRequest request(uri);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(10);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    if (!m_userAgent.isEmpty())
        request.setHeader(QNetworkRequest::UserAgentHeader, m_userAgent);
    run->reply = run->manager->get(request);
    // Qt sets no limit by default, and a server faster than the disk could then pile up the body
    // in memory.
    run->reply->setReadBufferSize(replyBufferBytes);

    // The reply's signals wake the coroutine through the event loop, never inside their own
    // emission: a reply must not be aborted or let go while it is still signalling.
    Wake* wake = run->wake;
    QObject::connect(run->reply, &QNetworkReply::metaDataChanged, wake, &Wake::poke, Qt::QueuedConnection);
    QObject::connect(run->reply, &QNetworkReply::readyRead, wake, &Wake::poke, Qt::QueuedConnection);
    QObject::connect(run->reply, &QNetworkReply::finished, wake, &Wake::poke, Qt::QueuedConnection);
    // The flag is set before the poke because the loop looks at the flags on waking. A plain
    // pointer is captured, since a shared one would form a cycle: the connection would keep the
    // Run alive, and the Run the timer.
    QObject::connect(run->deadline, &Timer::timeout, wake, [run = run.get()] {
        run->timedOut = true;
        Q_EMIT run->wake->poke();
    });
    // Started once for the whole way to the final head, redirects included: they do not restart
    // it.
    run->deadline->start(m_timings.headMs);

    QFile file(partFile);
    std::optional<Sha256Stream> hash;
    std::optional<qint64> total;
    qint64 received = 0;
    bool headDone = false;
    std::exception_ptr failure;
    QString digest;

    try {
        for (;;) {
            QNetworkReply* reply = run->reply;
            // A cancel is tested before the time limit, so it wins when both have happened.
            if (run->cancelled || !reply)
                throw cancelledError();
            if (run->timedOut)
                throw failed(stoppedAnswering());

            if (!headDone) {
                const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                // Status 0 means that no head has arrived yet; the loop then waits on, unless the
                // reply has already finished.
                const int status = statusValue.isValid() ? statusValue.toInt() : 0;
                // A redirect's head comes first; its target's head follows unless the client
                // refuses it, and then the reply finishes with the client's own error.
                const bool redirect = status >= 300 && status < 400;
                if (status > 0 && !redirect) {
                    if (status != 200)
                        throw failed(u"the server answered " + QString::number(status));
                    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
                    // Without an announced length `total` stays empty, and the size is then
                    // checked against the bytes received alone.
                    if (length.isValid()) {
                        total = length.toLongLong();
                        if (*total > maxBytes)
                            throw tooLarge();
                    }
                    // Opened, and so emptied, after a 200 only: an answer such as 404 leaves an
                    // existing part file as it was.
                    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                        throw failed(QStringLiteral("the file could not be saved"));
                    hash.emplace();
                    headDone = true;
                    run->deadline->start(m_timings.chunkMs);
                    if (onProgress)
                        onProgress(0, total);
                } else if (reply->isFinished()) {
                    throw failed(reasonOf(*reply));
                }
            }

            if (headDone) {
                bool got = false;
                while (reply->bytesAvailable() > 0) {
                    const QByteArray chunk = reply->read(chunkBytes);
                    if (chunk.isEmpty())
                        break;
                    got = true;
                    received += chunk.size();
                    // Checked before the chunk is written, so the file cannot grow past the cap: a
                    // body of exactly maxBytes passes, and one byte more fails.
                    if (received > maxBytes)
                        throw tooLarge();
                    hash->add(chunk);
                    if (file.write(chunk) != chunk.size())
                        throw failed(QStringLiteral("the file could not be saved"));
                    if (onProgress)
                        onProgress(received, total);
                    // The callback may itself call cancel(). The coroutine is not waiting at that
                    // moment and would miss the poke, so the flag is read here.
                    if (run->cancelled)
                        throw cancelledError();
                }
                // Restarted just when bytes came; a wake without data does not extend the limit.
                if (got)
                    run->deadline->start(m_timings.chunkMs);
                // A reply can finish with bytes still buffered, so both conditions are needed
                // before the result is judged. The length comes first: 600 bytes of an announced
                // 1000 read as "ended early" rather than as the client's own error.
                if (reply->isFinished() && reply->bytesAvailable() == 0) {
                    if (total && *total != received)
                        throw failed(QStringLiteral("the connection ended early"));
                    if (reply->error() != QNetworkReply::NoError)
                        throw failed(reasonOf(*reply));
                    // Write errors held back by buffering show up here, before a digest is given
                    // out.
                    if (!file.flush())
                        throw failed(QStringLiteral("the file could not be saved"));
                    digest = hash->finish();
                    break;
                }
            }
            // No poke of the reply is lost between the checks above and this wait: they are
            // queued, and arrive after the coroutine has handed control back to the event loop.
            auto woken = nextSignal(run->wake.data(), &Wake::poke);
            co_await woken;
        }
    } catch (const UpdateError&) {
        failure = std::current_exception();
    } catch (...) {
        // Anything else that is thrown, by the progress callback for instance, is reported as a
        // failed download too.
        failure = run->cancelled ? std::make_exception_ptr(cancelledError())
                                 : std::make_exception_ptr(failed(QStringLiteral("the connection failed")));
    }
    // A cancel always reads as a cancel, whatever the closed connection reported meanwhile.
    if (failure && run->cancelled)
        failure = std::make_exception_ptr(cancelledError());
    file.close();
    // Compared first, so that a Run which has since taken this place is not cleared.
    if (m_run == run)
        m_run.reset();
    run.reset(); // the client is closed at once
    if (failure)
        std::rethrow_exception(failure);
    co_return digest;
}

} // namespace fv

#include "update_downloader.moc"
