#pragma once

#include "helper/json.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace fv::input {

inline constexpr std::size_t kLineLimit = 16384;
inline constexpr std::size_t kMaxRequestIdBytes = 128;

// Where request lines come from: read() semantics (bytes read, 0 at the end,
// -1 on an error).
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual ssize_t read(char* buffer, std::size_t size) = 0;
};

// A file descriptor as a byte source; retries interrupted reads and waits on
// descriptors that were left non-blocking.
class FdByteSource : public ByteSource {
public:
    explicit FdByteSource(int fd) : m_fd(fd) {}
    ssize_t read(char* buffer, std::size_t size) override;

private:
    int m_fd;
};

struct LineOutcome {
    enum class Kind { Request, Invalid, End, ReadFailure };
    Kind kind = Kind::End;
    Json value;          // Request: the parsed value; Invalid: the salvaged id (null or string)
    std::string message; // Invalid: why the line was refused
};

// Cuts the byte stream into request lines of at most `limit` bytes (line
// feed included) and parses each as one JSON value.
class LineReader {
public:
    explicit LineReader(ByteSource& source, std::size_t limit = kLineLimit);
    LineOutcome readRequest();

private:
    enum class Fill { Data, End, Error };
    Fill fill();

    ByteSource& m_source;
    std::size_t m_limit;
    std::vector<char> m_buffer;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
};

// Parses one line (line feed included) as exactly one JSON value; false when
// it is not one or nests arrays and objects deeper than the wire allows.
bool parseLine(std::string_view bytes, Json& value);

// The request id of a broken line, found by a plain byte scan: a JSON string
// of 1 to 128 bytes, or null.
Json requestIdIn(std::string_view bytes);

bool isValidUtf8(std::string_view bytes);

} // namespace fv::input
