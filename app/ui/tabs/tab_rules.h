#pragma once
// What the session tabs show, read from the desk and its tabs: the state of a chip, its ask,
// title, label and tooltip, whether the strip shows, the return bar's line, and the refusals of
// the New session dialog. Pure reads of the tabs; the widgets in this folder only lay them out.
#include <QString>
#include <optional>

namespace fv {

class Desk;
class SessionTab;

enum class TabTone { warning, success, muted };

struct TabState {
    QString label;
    TabTone tone = TabTone::muted;
    bool operator==(const TabState&) const = default;
};

// The first that holds: "Reconnecting" while held through an outage, "Interrupted" while the
// peer connection's 10 s interruption runs, "Connected", "Connecting" (pending or requesting),
// "No session" for the hub, else "Ended".
TabState tabState(const SessionTab& tab, bool isHub);

// What a chip asks the user to come and answer, with the deadline it counts to.
struct TabAsk {
    enum class Icon { lock, pinPad, shield, timer };
    QString text;
    std::optional<qint64> deadlineMs;
    Icon icon = Icon::lock;
};
std::optional<TabAsk> tabAsk(const SessionTab& tab);

// The session's unread chat messages (whether a file offer waits: `offerWaiting` of the chat panel).
int unreadChat(const SessionTab& tab);

struct ChipTexts {
    QString title;
    QString label; // the title, "(n)" for unread messages and "•" for a waiting offer
    QString tooltip;
    TabState state;
    std::optional<TabAsk> ask; // never on the selected chip
};
// What a chip is formed from, read from a tab.
struct ChipFacts {
    QString title;
    TabState state;
    std::optional<TabAsk> ask;
    int unread = 0;
    bool offerWaiting = false;
};
ChipFacts chipFacts(const SessionTab& tab, bool isHub);
ChipTexts chipTexts(const ChipFacts& facts, bool selected);
ChipTexts chipTexts(const SessionTab& tab, bool isHub, bool selected);
// The ask behind the label while `remainingMs` is left (none: past the deadline, or none).
QString askLine(const TabAsk& ask, std::optional<qint64> remainingMs);

// The strip shows while the hub has a tab, or while it controls a session and may open more.
bool showTabStrip(Desk& hub);

// The return bar's line for the shown tab's running session.
QString returnBarText(const SessionTab& shown);

// The New session dialog's refusals of a typed desk ID: "" when it may be asked for.
std::optional<QString> alreadyOpen(Desk& hub, const QString& deskId);
std::optional<QString> knownWait(Desk& hub, const QString& deskId, bool unattended);
std::optional<QString> newSessionRefusal(Desk& hub, const QString& deskId, bool unattended);

} // namespace fv
