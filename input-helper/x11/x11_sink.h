#pragma once

#include "helper/input_sink.h"
#include "helper/keys.h"
#include "x11/x11_connection.h"

#include <X11/Xlib.h>

#include <deque>
#include <map>
#include <memory>
#include <set>

namespace fv::input::x11 {

// Maps a normalised position onto a monitor: origin + (size - 1) * position,
// rounded half away from zero and saturated to 32 bits (not-a-number gives 0).
std::pair<std::int32_t, std::int32_t> mapPoint(const Monitor& monitor, double x, double y);

// Injects input into the X server with XTest. Available when the display
// opens and offers XTEST outside a Wayland session; otherwise reason() says why.
class X11Sink : public InputSink {
public:
    static std::unique_ptr<X11Sink> connect();
    ~X11Sink() override;

    // A display that went away leaves nothing to inject into: the sink is unavailable from then on.
    bool available() const override { return m_connection != nullptr && !m_connection->lost(); }
    std::optional<std::string> reason() const override;
    ScreenSize size() const override { return {m_width, m_height}; }
    SinkOutcome apply(const InputEvent& event) override;
    void releaseAll() override;
    std::vector<DisplayInfo> displays() override;
    std::optional<std::string> selectDisplay(const std::optional<std::string>& displayId) override;
    Json extraCapabilities() override { return Json::object(); }
    std::variant<std::string, CommandError> consent(const std::optional<std::string>& restoreToken,
                                                    std::chrono::milliseconds timeout) override;
    std::optional<CommandError> grantBlocker() override { return std::nullopt; }
    std::optional<std::string> takeFailure() override;

    std::shared_ptr<Connection> connection() const { return m_connection; }
    // The monitor pointer positions map onto: the selected one, else the primary.
    std::optional<Monitor> target() const;

private:
    // How a pressed native key reached the server, so that its release hits the same key.
    struct PressedKey {
        KeyCode keycode = 0;
        bool spare = false; // bound to a spare keycode for the moment
    };

    X11Sink() = default;
    std::optional<std::string> move(double x, double y);
    std::optional<std::string> button(std::uint8_t button, bool press);
    std::optional<std::string> scroll(int steps, bool horizontal);
    std::optional<std::string> key(const keys::NativeKey& key, bool press);
    std::optional<std::string> keyActions(const std::vector<keys::Action>& actions);
    std::optional<std::string> flushed();

    std::shared_ptr<Connection> m_connection;
    std::optional<std::string> m_reason;
    std::optional<std::string> m_display;
    keys::Keyboard m_keyboard;
    std::vector<keys::NativeKey> m_stuckKeys;
    std::vector<std::uint8_t> m_stuckButtons;
    std::set<std::uint8_t> m_pressed;
    std::map<keys::NativeKey, PressedKey> m_keycodes;
    // Spare keycodes whose character binding outlives the key's release, oldest first: a
    // window that reads its key events late still finds the character on the keycode. One is
    // bound again only when a new character needs a keycode and none is left unbound, or
    // when the most that may linger are bound; all are unbound when the sink goes.
    std::deque<KeyCode> m_lingering;
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
    double m_wheelRestX = 0;
    double m_wheelRestY = 0;
    bool m_lossReported = false;
};

} // namespace fv::input::x11
