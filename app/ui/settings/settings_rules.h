#pragma once
// The small rules of the Settings page's panels, kept out of the widgets: the lines of the
// capabilities list, the texts of the account panel's device rows, the two-step line, the
// presence note, the deletion dialog's texts and its enabled rule, the sign-out question and
// the folder rows.
#include "desk/presence_sync.h"
#include "service/account_texts.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace fv {

// One line of the read-only capabilities list.
struct CapabilityLine {
    enum class Tone { normal, muted, warning };
    QString text;
    Tone tone = Tone::normal;
    bool operator==(const CapabilityLine&) const = default;
};

// What the capabilities list reads of the desk.
struct CapabilityFacts {
    bool inputWorks = false;     // the input helper works
    QString inputStatus;         // the helper's status text
    bool soundShareable = false; // the audio guard allows sharing this computer's sound
    QString soundReason;         // why not, "" when the guard gives no reason
    bool unattended = false;     // unattended hosting is supported here
};
std::vector<CapabilityLine> capabilityLines(const CapabilityFacts& facts);

// The icon of a device row.
enum class DeviceIcon { phone, globe, desktop };
DeviceIcon deviceIcon(const QString& platform);
// "Unnamed device" for an empty name.
QString deviceTitle(const AccountDevice& device);
// "Desk ID 123 456 789 · Linux · Offline · last seen …": the parts that apply.
QString deviceSubtitle(const AccountDevice& device);

// The two-step line: the state sentence when the service said, then where to change it.
QString twoStepLine(std::optional<bool> enabled, const QString& webConsoleHost);

// The note under the online-status switch; "" for synced.
QString presenceNote(PresenceState state);

// "We sent a 6-digit code to {email}. It expires in 10 minutes."
QString deletionCodeSentText(int codeLength, const QString& email, int ttlSeconds);

// Whether "Delete account" may run.
struct DeleteFacts {
    bool deleting = false;
    bool sendingCode = false;
    bool hasChallenge = false;
    int typed = 0; // characters in the code field
    int codeLength = 6;
};
bool canDelete(const DeleteFacts& facts);

// Whole seconds until `at` (ms since the epoch), rounded up; 0 when none or past.
int secondsUntil(std::optional<qint64> atMs, qint64 nowMs);

// The sign-out question's text: it names the partner when a session runs.
QString signOutQuestion(const std::optional<QString>& peerName);

// What a folder row shows: the chosen folder, else the default with " (default)", "…" while
// the default is not known.
QString folderRowText(const std::optional<QString>& chosen, const std::optional<QString>& fallback);

// The desk-name field's helper line.
QString deskNameHelper(bool online);

} // namespace fv
