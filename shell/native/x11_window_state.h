#pragma once
// Window-manager requests on X11 that Qt does not offer: the ICCCM urgency hint, taking back
// the EWMH demands-attention state, and activation through _NET_ACTIVE_WINDOW.
#include <cstdint>
#include <optional>

namespace fv::x11wm {

// Whether the application runs on X11 (Qt's xcb platform).
bool available();

void setUrgencyHint(uint32_t window, bool urgent);
bool urgencyHint(uint32_t window);
// Asks the window manager to add or remove _NET_WM_STATE_DEMANDS_ATTENTION.
void setDemandsAttention(uint32_t window, bool on);
// Asks the window manager to activate the window as a pager would (source indication 2),
// which focus-stealing prevention lets through.
void requestActivation(uint32_t window);
// Whether the window manager shows the window as iconic: the ICCCM WM_STATE property that a
// window manager sets reads IconicState. False while no window manager set it (without one,
// a request to iconify does nothing); none when the application does not run on X11.
std::optional<bool> iconic(uint32_t window);

} // namespace fv::x11wm
