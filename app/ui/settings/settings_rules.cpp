/*
 * Turns plain facts about this desk, the account and its devices into the texts and yes/no answers
 * that the settings panels show. The functions keep no state between calls, so a panel can ask
 * again at each refresh and get an answer for the facts it passes in. Optional values and empty
 * strings stand for things not known, and each rule settles what is shown in that case. Several
 * choices compare exact status or platform strings, so those must keep matching the code that
 * produces them.
 */
#include "ui/settings/settings_rules.h"

#include "text/desk_ids.h"
#include "text/protocol_texts.h"

namespace fv {

std::vector<CapabilityLine> capabilityLines(const CapabilityFacts& facts)
{
    using Tone = CapabilityLine::Tone;
    std::vector<CapabilityLine> lines;
    lines.push_back({QStringLiteral("Attended screen sharing: available; OS permission required")});
    // The checking state is known only by this exact status text. If the wording changes where it
    // is set, the line falls back to "unavailable" while the check is still running.
    const bool checking = facts.inputStatus == QLatin1String("Checking local input support");
    lines.push_back({QStringLiteral("Host keyboard & mouse: ")
                     + (facts.inputWorks ? QStringLiteral("available after approval")
                            : checking   ? QStringLiteral("checking…")
                                         : QStringLiteral("unavailable"))});
    // The status text explains why input is missing, so it is left out once input works, even if a
    // status is still set.
    if (!facts.inputWorks && !facts.inputStatus.isEmpty())
        lines.push_back({facts.inputStatus, Tone::muted});
    lines.push_back({QStringLiteral("Receive files: save chooser")});
    lines.push_back({QStringLiteral("Clipboard text: send, receive and share on request after approval")});
    // Being able to share wins over any reason. The general requirements text is the last resort,
    // for a refusal without a reason. A given reason is followed by a full stop here, so it should
    // not bring its own.
    if (facts.soundShareable)
        lines.push_back(
            {QStringLiteral("Audio: shares this computer's output after approval, when the system offers it")});
    else if (!facts.soundReason.isEmpty())
        lines.push_back(
            {QStringLiteral("Audio: ") + facts.soundReason + QStringLiteral(". It plays audio others share.")});
    else
        lines.push_back(
            {QStringLiteral("Audio: this device does not share its own audio (it needs the Linux app on "
                            "PipeWire, or Windows 10 version 2004 or later); it plays audio others share")});
    // The warning tone is used in both cases, because the supported case also states a limit.
    lines.push_back({facts.unattended ? QStringLiteral(
                         "Unattended access: available in your logged-in X11 session only; not a system service")
                                      : QStringLiteral("Unattended access: unavailable on this device"),
                     Tone::warning});
    return lines;
}

DeviceIcon deviceIcon(const QString& platform)
{
    if (platform == QLatin1String("android") || platform == QLatin1String("ios"))
        return DeviceIcon::phone;
    if (platform == QLatin1String("web") || platform == QLatin1String("browser"))
        return DeviceIcon::globe;
    // A platform that is not listed, or an empty one, gets the desktop icon.
    return DeviceIcon::desktop;
}

QString deviceTitle(const AccountDevice& device)
{
    return device.name.isEmpty() ? QStringLiteral("Unnamed device") : device.name;
}

QString deviceSubtitle(const AccountDevice& device)
{
    // An offline device with an ID and a last-seen time gives four parts; an online one without an
    // ID gives only the platform and "Online".
    QStringList parts;
    if (!device.publicId.isEmpty())
        parts << QStringLiteral("Desk ID ") + formatDeskId(device.publicId);
    parts << platformLabel(device.platform);
    const bool online = device.status == QLatin1String("online");
    // A status other than these two exact strings, an empty one included, reads as "Offline".
    parts << (online                                             ? QStringLiteral("Online")
                  : device.status == QLatin1String("signed_out") ? QStringLiteral("Signed out")
                                                                 : QStringLiteral("Offline"));
    if (!online && device.lastSeen)
        parts << QStringLiteral("last seen ")
                + formatSessionTime(nlohmann::ordered_json(device.lastSeen->toStdString()));
    return parts.join(QStringLiteral(" · "));
}

QString twoStepLine(std::optional<bool> enabled, const QString& webConsoleHost)
{
    QStringList sentences;
    // An unset value means the state is not known, so no claim is made and only the console
    // sentence remains.
    if (enabled)
        sentences << (*enabled ? QStringLiteral(
                          "On: signing in asks for a code from your authenticator app after the emailed code.")
                               : QStringLiteral("Off: signing in needs only the emailed code."));
    sentences
        << QStringLiteral("Turn it on or off in the web console at %1, under Profile → Security.").arg(webConsoleHost);
    return sentences.join(QLatin1Char(' '));
}

QString presenceNote(PresenceState state)
{
    switch (state) {
    case PresenceState::synced:
        return {};
    case PresenceState::pending:
        return QStringLiteral("Saved here; the service is told when this desk is online.");
    case PresenceState::unsupported:
        return QStringLiteral("This service cannot hide a desk's status yet; others who know this desk still see it.");
    case PresenceState::failed:
        return QStringLiteral("The service did not take the change; it is tried again when this desk reconnects.");
    }
    // Reached only by a value outside the enumerators. The switch has no default label, so
    // compilers can warn when a new state is not handled.
    return {};
}

QString deletionCodeSentText(int codeLength, const QString& email, int ttlSeconds)
{
    // Rounds up to whole minutes: 600 seconds give 659 / 60 = 10, and 61 give 120 / 60 = 2. A
    // negative time counts as 0 and gives 0 minutes.
    const int minutes = (qMax(0, ttlSeconds) + 59) / 60;
    return QStringLiteral("We sent a %1-digit code to %2. It expires in %3 minute%4.")
        .arg(codeLength)
        .arg(email)
        .arg(minutes)
        .arg(minutes == 1 ? QString() : QStringLiteral("s"));
}

bool canDelete(const DeleteFacts& facts)
{
    // Only the number of typed characters is compared, not what they are; the code itself is not
    // checked here.
    return !facts.deleting && !facts.sendingCode && facts.hasChallenge && facts.typed == facts.codeLength;
}

int secondsUntil(std::optional<qint64> atMs, qint64 nowMs)
{
    if (!atMs)
        return 0;
    const qint64 left = *atMs - nowMs;
    // Rounding up keeps a countdown above 0 until the time has really come: 1 ms left gives 1,
    // 1000 give 1 and 1001 give 2.
    return left <= 0 ? 0 : int((left + 999) / 1000);
}

QString signOutQuestion(const std::optional<QString>& peerName)
{
    const QString always = QStringLiteral("This desk goes offline and receives no requests until you sign in again. "
                                          "Its desk ID stays the same.");
    return peerName ? QStringLiteral("Your session with ") + *peerName + QStringLiteral(" ends. ") + always : always;
}

QString folderRowText(const std::optional<QString>& chosen, const std::optional<QString>& fallback)
{
    if (chosen)
        return *chosen;
    // The "(default)" suffix is also added to "…", so an unknown default reads "… (default)".
    return fallback.value_or(QStringLiteral("…")) + QStringLiteral(" (default)");
}

QString deskNameHelper(bool online)
{
    return online ? QStringLiteral("Shown to the people you connect with.")
                  : QStringLiteral("Used the next time this desk goes online.");
}

} // namespace fv
