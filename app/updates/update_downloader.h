#pragma once
// Fetches an update artifact over HTTP(S) into a file, hashing it on the way: the body goes
// chunk by chunk to the hash and the file and is never held in memory. One download at a
// time; each download has its own HTTP client, closed at its end.
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace fv {

class Clock;

struct DownloadTimings {
    qint64 headMs = 60000;  // from sending until the response head has arrived
    qint64 chunkMs = 60000; // between two chunks of the body (or the head and the first)
};

class HttpUpdateDownloader {
public:
    // The size cap, for the announced length and for the bytes received alike (512 MiB).
    static constexpr qint64 maxBytes = 536870912;

    // (received, total): 0 before the first chunk and the running sum after each; total is
    // the announced length, none when the answer announced none.
    using Progress = std::function<void(qint64 received, std::optional<qint64> total)>;

    // `clock` runs the time limits and outlives the downloader.
    explicit HttpUpdateDownloader(Clock& clock, DownloadTimings timings = {}, QString userAgent = defaultUserAgent());
    ~HttpUpdateDownloader();
    HttpUpdateDownloader(const HttpUpdateDownloader&) = delete;
    HttpUpdateDownloader& operator=(const HttpUpdateDownloader&) = delete;

    // "Farolivent/<app version>"
    static QString defaultUserAgent();

    // GETs `uri` into `partFile` (created, or emptied) and gives the lower-case hex SHA-256 of
    // the bytes written. Only status 200 is accepted; redirects are followed unless they lead
    // from https to http. Throws UpdateError: download (with the reason), or cancelled.
    QCoro::Task<QString> download(QUrl uri, QString partFile, Progress onProgress);

    // Stops the running download, which then ends with "Cancelled.".
    void cancel();

private:
    struct Run;
    Clock& m_clock;
    DownloadTimings m_timings;
    QString m_userAgent;
    std::shared_ptr<Run> m_run; // the running download, if any
};

} // namespace fv
