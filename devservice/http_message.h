#pragma once
// HTTP/1.1 request heads and answers as the development service reads and writes them.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrlQuery>
#include <optional>

namespace fv::dev {

inline constexpr qsizetype maxHeadBytes = 64 * 1024;
inline constexpr qsizetype maxHeaderFields = 100;
inline constexpr qsizetype maxBodyBytes = 1024 * 1024;

struct HttpRequest {
    QByteArray method;    // upper case as sent
    QByteArray target;    // request target as sent
    QString path;         // decoded path, "/v1/..."
    QStringList segments; // decoded path segments without the leading empty one
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headers; // names in lower case
    qsizetype contentLength = 0;
    QByteArray body;
    bool keepAlive = true;
    bool websocketUpgrade = false;

    QByteArray header(QByteArrayView lowerName) const;
};

struct HttpHead {
    enum class State { NeedMore, Complete, Bad } state = State::NeedMore;
    qsizetype headLength = 0; // bytes up to and including the blank line
    HttpRequest request;
    int errorStatus = 400;
    qsizetype declaredLength = 0; // the Content-Length of a refused request, to read and drop
    QString error;
};

// Reads the head of the first request in `data` (which may hold more than one request).
HttpHead parseHead(QByteArrayView data);

// Reads a Content-Length value: ASCII digits only, no sign, space or base prefix. Any number above
// `limit`, however many digits it has, gives limit + 1; none when the text is not such a number.
std::optional<qsizetype> parseContentLength(QByteArrayView text, qsizetype limit);

struct HttpAnswer {
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
};

QByteArray reasonPhrase(int status);
QByteArray serializeAnswer(const HttpAnswer& answer, bool closeAfter);

} // namespace fv::dev
