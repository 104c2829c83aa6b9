// The development service's HTTP intake: the bytes of one connection are read as requests one
// after another, as the connection does (a complete head, then its Content-Length body, then
// the next request), with every prefix of the stream tried first as a partial head.
#include "http_message.h"

#include <cstddef>
#include <cstdint>

using namespace fv::dev;

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QByteArrayView stream(reinterpret_cast<const char*>(data), qsizetype(size));
    for (int requests = 0; !stream.isEmpty(); ++requests) {
        check(requests <= qsizetype(size));
        // A head that arrives in pieces is never complete before its blank line is there.
        const qsizetype blank = stream.indexOf(QByteArrayView("\r\n\r\n"));
        if (blank > 0 && blank <= maxHeadBytes)
            check(parseHead(stream.first(blank + 3)).state != HttpHead::State::Complete);

        const HttpHead head = parseHead(stream);
        if (head.state == HttpHead::State::NeedMore)
            break;
        if (head.state == HttpHead::State::Bad) {
            check(head.errorStatus >= 400 && head.errorStatus < 600 && !head.error.isEmpty());
            check(!reasonPhrase(head.errorStatus).isEmpty());
            if (head.errorStatus != 413)
                break; // the connection answers and closes
            check(head.declaredLength > maxBodyBytes && head.headLength > 0);
            // The refused body is read and dropped.
            const qsizetype skip = qMin(stream.size(), head.headLength + head.declaredLength);
            stream = stream.sliced(skip);
            continue;
        }
        const HttpRequest& request = head.request;
        check(head.headLength >= 4 && head.headLength <= stream.size() && head.headLength <= maxHeadBytes);
        check(request.contentLength >= 0 && request.contentLength <= maxBodyBytes);
        check(request.target.startsWith('/'));
        check(request.headers.size() <= maxHeaderFields);
        for (const auto& header : request.headers)
            check(!header.first.isEmpty() && header.first == header.first.toLower());
        const qsizetype used = qMin(stream.size(), head.headLength + request.contentLength);
        stream = stream.sliced(used);
    }
    // Content-Length values on their own, against a small limit too.
    const QByteArrayView text(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const qsizetype limit : {qsizetype(0), qsizetype(9), maxBodyBytes}) {
        if (const auto n = parseContentLength(text, limit))
            check(*n >= 0 && *n <= limit + 1);
    }
    return 0;
}
