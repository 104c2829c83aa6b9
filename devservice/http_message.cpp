/*
 * Turns raw bytes into a checked request and an answer back into bytes, without touching a socket
 * or keeping state between calls. parseHead() works on whatever is buffered so far and reports an
 * unfinished head, a refusal with its status, or a complete head whose body the caller still has
 * to read. Its checks run from the request line through the header fields to the body length, and
 * the first failure decides the status. serializeAnswer() states the body's length, so a client
 * can find the next answer on the same connection.
 */
#include "http_message.h"

#include <QUrl>

namespace fv::dev {

// Names are stored in lower case and compared exactly, so lowerName must be lower case too. The
// first match wins; a missing field and an empty one both give an empty value.
QByteArray HttpRequest::header(QByteArrayView lowerName) const
{
    for (const auto& [name, value] : headers)
        if (name == lowerName)
            return value;
    return {};
}

namespace {

bool validToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
            || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
        if (!ok)
            return false;
    }
    return true;
}

HttpHead bad(int status, const char* text)
{
    HttpHead head;
    head.state = HttpHead::State::Bad;
    head.errorStatus = status;
    head.error = QString::fromLatin1(text);
    return head;
}

// Compares whole list entries, trimmed and without regard to case: "keep-alive, Upgrade" holds
// "upgrade", but "upgraded" would not match.
bool hasToken(QByteArrayView list, QByteArrayView token)
{
    for (QByteArrayView part : QByteArray(list.toByteArray()).split(','))
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

HttpHead parseHead(QByteArrayView data)
{
    const qsizetype end = data.indexOf(QByteArrayView("\r\n\r\n"));
    if (end < 0) {
        // Callers must be able to pass more than maxHeadBytes, or an endless head would look
        // unfinished forever; readRequests() peeks four bytes further for this.
        if (data.size() > maxHeadBytes)
            return bad(431, "The request head is too large.");
        return {};
    }
    if (end + 4 > maxHeadBytes)
        return bad(431, "The request head is too large.");

    HttpHead head;
    head.headLength = end + 4;
    // Splitting at '\n' leaves a '\r' on the lines before the last; the last one lost its line end
    // with the blank-line marker, so the chop below depends on what is there.
    const QList<QByteArray> lines = data.first(end).toByteArray().split('\n');
    QByteArray requestLine = lines.value(0);
    if (requestLine.endsWith('\r'))
        requestLine.chop(1);
    const QList<QByteArray> parts = requestLine.split(' ');
    if (parts.size() != 3 || !validToken(parts[0]) || parts[1].isEmpty())
        return bad(400, "The request line is not valid HTTP.");
    const QByteArray& version = parts[2];
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return bad(505, "Only HTTP/1.1 is spoken here.");

    HttpRequest& req = head.request;
    req.method = parts[0];
    req.target = parts[1];
    if (!req.target.startsWith('/'))
        return bad(400, "The request target must be a path.");

    if (lines.size() - 1 > maxHeaderFields)
        return bad(431, "The request has too many header fields.");
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        const qsizetype colon = line.indexOf(':');
        // Blanks are not token characters, so "Host : x" and a continuation line that starts with
        // a space are refused here.
        if (colon <= 0 || !validToken(QByteArrayView(line).first(colon)))
            return bad(400, "A request header is malformed.");
        req.headers.append({line.left(colon).toLower(), line.mid(colon + 1).trimmed()});
    }

    const qsizetype q = req.target.indexOf('?');
    const QByteArray rawPath = q < 0 ? req.target : req.target.left(q);
    if (q >= 0)
        req.query = QUrlQuery(QString::fromUtf8(req.target.mid(q + 1)));
    req.path = QString::fromUtf8(QByteArray::fromPercentEncoding(rawPath));
    // Split before decoding, so an encoded slash stays inside its segment: "/releases/a%2Fb" gives
    // "releases" and "a/b", while path reads "/releases/a/b".
    const QList<QByteArray> rawSegments = rawPath.split('/');
    for (qsizetype i = 1; i < rawSegments.size(); ++i)
        req.segments << QString::fromUtf8(QByteArray::fromPercentEncoding(rawSegments[i]));
    // "/v1/x/" gets the same segments as "/v1/x"; "/" keeps its single empty segment.
    if (!req.segments.isEmpty() && req.segments.last().isEmpty() && req.segments.size() > 1)
        req.segments.removeLast();

    const QByteArray connection = req.header("connection");
    // HTTP/1.1 stays open unless told to close; HTTP/1.0 closes unless asked to stay open.
    req.keepAlive = version == "HTTP/1.1" ? !hasToken(connection, "close") : hasToken(connection, "keep-alive");
    req.websocketUpgrade = req.header("upgrade").compare("websocket", Qt::CaseInsensitive) == 0
        && hasToken(connection, "upgrade");

    // Chunked bodies are not decoded, so the end of such a body could not be found.
    if (!req.header("transfer-encoding").isEmpty())
        return bad(411, "Send the body with a Content-Length.");
    // Every Content-Length must be the same number: a request read one way here and another way
    // by whatever stands in front of the service is how requests get smuggled.
    std::optional<qsizetype> length;
    for (const auto& [name, value] : req.headers) {
        if (name != "content-length")
            continue;
        const auto n = parseContentLength(value, maxBodyBytes);
        if (!n || (length && *length != *n))
            return bad(400, "The Content-Length header is not a number.");
        length = n;
    }
    if (length && *length > maxBodyBytes) {
        // bad() starts from a fresh head, so both lengths are copied over for refuseHead(), which
        // needs them to know how much to drain.
        HttpHead tooLarge = bad(413, "The request body is larger than 1 MiB.");
        tooLarge.headLength = head.headLength;
        tooLarge.declaredLength = *length;
        return tooLarge;
    }
    req.contentLength = length.value_or(0);
    head.state = HttpHead::State::Complete;
    return head;
}

// With a limit of 100, "250" goes 2, 25, 101, and "1234" ends at 101 too. A result above the limit
// therefore means only "too large", not the number sent. Signs, blanks and empty text give
// nullopt.
std::optional<qsizetype> parseContentLength(QByteArrayView text, qsizetype limit)
{
    if (text.isEmpty())
        return std::nullopt;
    qsizetype value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // Past the limit the value stays at limit + 1: the digits are still checked, the number
        // never grows.
        if (value <= limit)
            value = qMin(value * 10 + (c - '0'), limit + 1);
    }
    return value;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 426:
        return "Upgrade Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Status";
    }
}

QByteArray serializeAnswer(const HttpAnswer& answer, bool closeAfter)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonPhrase(answer.status) + "\r\n";
    // A 204 has no body, so its content headers and any body text are left out. Other answers
    // state their length even when it is 0.
    if (answer.status != 204) {
        if (!answer.contentType.isEmpty())
            out += "Content-Type: " + answer.contentType + "\r\n";
        out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    }
    for (const auto& [name, value] : answer.headers)
        out += name + ": " + value + "\r\n";
    out += "Cache-Control: no-store\r\n";
    if (closeAfter)
        out += "Connection: close\r\n";
    out += "\r\n";
    if (answer.status != 204)
        out += answer.body;
    return out;
}

} // namespace fv::dev
