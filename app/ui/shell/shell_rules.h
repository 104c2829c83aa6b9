#pragma once
// The frame's rules that need no widgets: the app bar's status text, the width at which the
// navigation becomes a side rail and when the address book is read again.
#include <QString>

namespace fv {

class Desk;
class ServiceLink;

// The four pages, in navigation order (the index of `DeskShell::page`).
inline constexpr int homePage = 0;
inline constexpr int devicesPage = 1;
inline constexpr int historyPage = 2;
inline constexpr int settingsPage = 3;
inline constexpr int shellPageCount = 4;
// The English label of a page ("Home", "Devices", "History", "Settings").
QString pageLabel(int page);

// Windows at least this wide show the navigation rail, narrower ones the bottom bar.
inline constexpr int wideFromWidth = 820;
inline bool isWide(int width)
{
    return width >= wideFromWidth;
}

// The one-line link status of the app bar, from the hub.
QString headerStatusText(const ServiceLink& link);

// The address book was never read or was read more than 15 s ago.
bool devicesNeedReading(const Desk& client);

} // namespace fv
