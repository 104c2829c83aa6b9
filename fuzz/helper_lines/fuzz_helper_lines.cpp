// The input helper's standard input: bytes are cut into lines and parsed by the line reader,
// each request is answered by the request service (its gate, its decoders and the pipeline),
// and every reply is encoded as the writer sends it. Key events reach the same key tracking
// the X11 sink keeps. The same bytes are read a second time with a short line limit so that
// the dropping of over-long lines is explored without megabytes of input.
#include "helper/input_service.h"
#include "helper/keys.h"
#include "helper/line_reader.h"
#include "helper/reply.h"
#include "wire/bounded_json.h"

#include <algorithm>
#include <cstring>

using namespace fv::input;

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// Hands the input out in reads of changing sizes, as a pipe does, then reports the end.
class ChunkedSource : public ByteSource {
public:
    void reset(std::string_view bytes)
    {
        m_bytes = bytes;
        m_at = 0;
        m_reads = 0;
    }

    ssize_t read(char* buffer, std::size_t size) override
    {
        static constexpr std::size_t sizes[] = {1, 7, 300, 4096, 2, 65536};
        const std::size_t n = std::min({size, m_bytes.size() - m_at, sizes[m_reads++ % std::size(sizes)]});
        std::memcpy(buffer, m_bytes.data() + m_at, n);
        m_at += n;
        return static_cast<ssize_t>(n);
    }

private:
    std::string_view m_bytes;
    std::size_t m_at = 0;
    std::size_t m_reads = 0;
};

// A desktop that takes every event; keys go through the key tracking of the real sink.
class TrackingSink : public InputSink {
public:
    bool available() const override { return true; }
    std::optional<std::string> reason() const override { return std::nullopt; }
    ScreenSize size() const override { return {1920, 1080}; }
    SinkOutcome apply(const InputEvent& event) override
    {
        if (const auto* down = std::get_if<KeyDown>(&event)) {
            if (!m_keyboard.down(down->code, down->key))
                return SinkOutcome::ignored("unmapped_key");
        } else if (const auto* up = std::get_if<KeyUp>(&event)) {
            m_keyboard.up(up->code, up->key);
        } else if (std::holds_alternative<ReleaseAll>(event)) {
            m_keyboard.releaseAll();
        }
        check(m_keyboard.held().size() <= keys::Keyboard::kMaxHeld);
        return SinkOutcome::applied();
    }
    void releaseAll() override
    {
        m_keyboard.releaseAll();
        check(m_keyboard.held().empty());
    }
    std::vector<DisplayInfo> displays() override { return {{"DP-1", "Screen", 0, 0, 1920, 1080, true}}; }
    std::optional<std::string> selectDisplay(const std::optional<std::string>& id) override
    {
        if (id && *id != "DP-1")
            return std::string("The selected display is not connected");
        return std::nullopt;
    }
    Json extraCapabilities() override { return Json::object(); }
    std::variant<std::string, CommandError> consent(const std::optional<std::string>& token,
                                                    std::chrono::milliseconds) override
    {
        return token.value_or("restored");
    }
    std::optional<CommandError> grantBlocker() override { return std::nullopt; }
    std::optional<std::string> takeFailure() override { return std::nullopt; }

private:
    keys::Keyboard m_keyboard;
};

// A reply as the writer sends it reads back as the same value.
void checkEncoded(const Json& reply)
{
    check(reply.is_object() && reply.contains("ok") && reply["ok"].is_boolean());
    const std::string line = encodeReply(reply);
    check(line.find('\n') == std::string::npos);
    const auto again = fv::wire::parseBoundedJson<nlohmann::json>(line);
    check(again.has_value());
    check(*again == nlohmann::json::parse(reply.dump()));
}

// The readers stay for the whole run, as in the helper, where one reader serves the process:
// a reader that reported the end of its input holds nothing more, and the next input starts
// afresh. (Making a 64 KiB buffer for every input would halve the speed.)
ChunkedSource g_source;
LineReader g_reader(g_source);
ChunkedSource g_shortSource;
LineReader g_shortReader(g_shortSource, 48);

void serve(std::string_view bytes)
{
    g_source.reset(bytes);
    LineReader& reader = g_reader;
    InputService service(std::make_unique<TrackingSink>(), std::make_unique<NullGuard>(), {4242},
                         [](std::string_view) {});
    std::uint64_t now = 0;
    for (std::size_t lines = 0;; ++lines) {
        check(lines <= bytes.size() + 1);
        LineOutcome line = reader.readRequest();
        if (line.kind == LineOutcome::Kind::End || line.kind == LineOutcome::Kind::ReadFailure)
            break;
        // Time runs on between requests: sometimes past the heartbeat window.
        now += 700;
        Json reply = line.kind == LineOutcome::Kind::Request ? service.handle(line.value, now)
                                                             : errorReply(line.value, kInvalidRequest, line.message);
        checkEncoded(reply);
        service.tick(now);
    }
}

void readShortLines(std::string_view bytes)
{
    g_shortSource.reset(bytes);
    LineReader& reader = g_shortReader;
    for (std::size_t lines = 0;; ++lines) {
        check(lines <= bytes.size() + 1);
        const LineOutcome line = reader.readRequest();
        if (line.kind == LineOutcome::Kind::End || line.kind == LineOutcome::Kind::ReadFailure)
            break;
        if (line.kind == LineOutcome::Kind::Invalid) {
            check(!line.message.empty());
            check(line.value.is_null()
                  || (line.value.is_string() && !line.value.get_ref<const std::string&>().empty()
                      && line.value.get_ref<const std::string&>().size() <= kMaxRequestIdBytes));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    serve(bytes);
    readShortLines(bytes);
    return 0;
}
