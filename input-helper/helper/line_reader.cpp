/*
 * Cuts a byte stream into bounded lines and turns each into a parsed request, a refusal with a
 * salvaged id, the end of the stream or a read failure. readRequest takes bytes from m_buffer,
 * where m_begin and m_end mark the unread part, and calls fill when they run out; bytes after a
 * line feed wait there for the next call. parseLine judges the line, and requestIdIn scans a
 * refused one so that the refusal can still name its request.
 */
#include "helper/line_reader.h"

#include "helper/reply.h"
#include "wire/bounded_json.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace fv::input {

ssize_t FdByteSource::read(char* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, size);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        // An empty non-blocking descriptor is not the end of the stream. The poll waits without a
        // timeout, and an interrupted wait simply leads to another read.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, -1) < 0 && errno != EINTR)
                return -1;
            continue;
        }
        return -1;
    }
}

LineReader::LineReader(ByteSource& source, std::size_t limit)
    : m_source(source), m_limit(limit), m_buffer(std::max<std::size_t>(limit + 1, 65536))
{
}

LineReader::Fill LineReader::fill()
{
    // Both callers use up the buffer before filling, so reading restarts at offset 0 with full
    // room. Room must never be zero, because a read of zero bytes would look like the end of the
    // stream.
    if (m_begin == m_end)
        m_begin = m_end = 0;
    else if (m_end == m_buffer.size()) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
    }
    const ssize_t n = m_source.read(m_buffer.data() + m_end, m_buffer.size() - m_end);
    if (n < 0)
        return Fill::Error;
    if (n == 0)
        return Fill::End;
    m_end += static_cast<std::size_t>(n);
    return Fill::Data;
}

LineOutcome LineReader::readRequest()
{
    // Gather up to and including the next line feed, at most limit + 1 bytes.
    std::string line;
    bool sawEnd = false;
    for (;;) {
        // The one byte beyond the limit is what reveals an overlong line: with a limit of 16384, a
        // line of 16384 bytes passes and a 16385th byte refuses it. The size check below leaves
        // the loop before this can reach 0.
        const std::size_t want = m_limit + 1 - line.size();
        const std::size_t available = std::min(want, m_end - m_begin);
        const char* start = m_buffer.data() + m_begin;
        if (const void* nl = std::memchr(start, '\n', available)) {
            const auto take = static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1;
            line.append(start, take);
            m_begin += take;
            break;
        }
        line.append(start, available);
        m_begin += available;
        if (line.size() > m_limit)
            break;
        const Fill f = fill();
        if (f == Fill::Error)
            return {LineOutcome::Kind::ReadFailure, nullptr, {}};
        if (f == Fill::End) {
            sawEnd = true;
            break;
        }
    }
    // Only an end with nothing gathered counts as End; a last line without a line feed is still
    // parsed.
    if (line.empty())
        return {LineOutcome::Kind::End, nullptr, {}};

    if (line.size() <= m_limit) {
        LineOutcome outcome;
        if (parseLine(line, outcome.value)) {
            outcome.kind = LineOutcome::Kind::Request;
            return outcome;
        }
        return {LineOutcome::Kind::Invalid, requestIdIn(line), std::string(kInvalidJson)};
    }

    // Too long: drop the rest of the line, through its line feed.
    if (line.back() != '\n' && !sawEnd) {
        for (;;) {
            const char* start = m_buffer.data() + m_begin;
            const std::size_t available = m_end - m_begin;
            if (const void* nl = std::memchr(start, '\n', available)) {
                m_begin += static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1;
                break;
            }
            m_begin = m_end;
            const Fill f = fill();
            if (f == Fill::Error)
                return {LineOutcome::Kind::ReadFailure, nullptr, {}};
            // The overlong line is still reported; the end shows up on the next call.
            if (f == Fill::End)
                break;
        }
    }
    return {LineOutcome::Kind::Invalid, requestIdIn(line), std::string(kMessageTooLong)};
}

bool parseLine(std::string_view bytes, Json& value)
{
    // A byte order mark is not JSON white space; the parser would skip it.
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF")
        return false;
    std::optional<Json> parsed = wire::parseBoundedJson<Json>(bytes);
    if (!parsed)
        return false;
    // The caller's value is written only on success.
    value = std::move(*parsed);
    return true;
}

bool isValidUtf8(std::string_view bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t extra;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // i + extra is the index of the sequence's last byte, so a character cut off by the end is
        // refused before it is read.
        if (i + extra >= bytes.size())
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(bytes[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)))
            || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += extra + 1;
    }
    return true;
}

Json requestIdIn(std::string_view bytes)
{
    static constexpr std::string_view name = "\"requestId\"";
    if (bytes.size() < name.size())
        return nullptr;
    // This is a plain search for the first occurrence, at whatever depth it lies; if that one does
    // not fit, later ones are not tried.
    std::size_t pos = bytes.find(name);
    if (pos == std::string_view::npos)
        return nullptr;
    pos += name.size();
    const auto skipSpace = [&] {
        while (pos < bytes.size()
               && (bytes[pos] == ' ' || bytes[pos] == '\t' || bytes[pos] == '\n' || bytes[pos] == '\f'
                   || bytes[pos] == '\r'))
            ++pos;
    };
    skipSpace();
    if (pos >= bytes.size() || bytes[pos] != ':')
        return nullptr;
    ++pos;
    skipSpace();
    if (pos >= bytes.size() || bytes[pos] != '"')
        return nullptr;
    ++pos;
    const std::size_t start = pos;
    for (; pos < bytes.size(); ++pos) {
        const char c = bytes[pos];
        if (c == '"')
            break;
        // Escapes are not decoded here, so an id containing one is given up instead of returned
        // altered. The closing quote is tested first, which lets an id of exactly 128 bytes
        // through.
        if (c == '\\' || pos - start >= kMaxRequestIdBytes)
            return nullptr;
    }
    if (pos >= bytes.size())
        return nullptr;
    const std::string_view id = bytes.substr(start, pos - start);
    // The line was never accepted by the parser, so its encoding is still unchecked.
    if (id.empty() || !isValidUtf8(id))
        return nullptr;
    return std::string(id);
}

} // namespace fv::input
