/*
 * Turns the answer given at the prompt into the capabilities a session is granted, and reads how
 * long a request lives. A choice is first expanded to wire names, then consentGrant filters the
 * local list by that choice, by the request and by what the shared source can do. The functions
 * keep no state, so they can be called in any order.
 */
#include "session/consent_prompt.h"
#include "text/capability.h"

#include <QDateTime>

namespace fv {

QStringList ConsentChoice::capabilities() const
{
    // Viewing has no flag of its own, so a choice with every flag off still yields this one name.
    QStringList out{wireName(Capability::screenView)};
    const std::pair<bool, Capability> flags[] = {
        {control, Capability::inputControl},
        {chat, Capability::chat},
        {filesToHost, Capability::filesSend},
        {filesFromHost, Capability::filesReceive},
        {clipboardToHost, Capability::clipboardWrite},
        {clipboardFromHost, Capability::clipboardRead},
        {audio, Capability::audioListen},
    };
    for (const auto& [on, capability] : flags)
        if (on)
            out << wireName(capability);
    return out;
}

QStringList consentGrant(bool captureHasAudio, const ConsentChoice& choice, bool controllableShare,
                         const QStringList& local, const QStringList& requested)
{
    const QStringList chosen = choice.capabilities();
    QStringList out;
    for (const QString& capability : local) {
        // The last test drops repeats in the local list, so a name is granted at most once.
        if (!requested.contains(capability) || !chosen.contains(capability) || out.contains(capability))
            continue;
        if (capability == wireName(Capability::inputControl) && !controllableShare)
            continue;
        if (capability == wireName(Capability::audioListen) && !captureHasAudio)
            continue;
        out << capability;
    }
    return out;
}

bool shareIsControllable(bool screen, int screens, const std::optional<QString>& controlDisplayId)
{
    // With two screens and no display id this is false; with one screen the id does not matter.
    return screen && (controlDisplayId || screens == 1);
}

namespace {
std::optional<QDateTime> timeAt(const nlohmann::ordered_json& session, const char* key)
{
    const auto it = session.find(key);
    if (it == session.end() || !it->is_string())
        return std::nullopt;
    const QDateTime time = QDateTime::fromString(QString::fromStdString(it->get<std::string>()), Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    return time;
}
} // namespace

qint64 requestWindow(const nlohmann::ordered_json& session)
{
    constexpr qint64 standard = 60'000;
    if (!session.is_object())
        return standard;
    const auto created = timeAt(session, "createdAt");
    const auto expires = timeAt(session, "expiresAt");
    // A missing or unreadable time gives 0 and so the standard window. Times two minutes apart
    // give 120000, which is returned; eleven minutes give 660000, which becomes 60000. Exactly
    // 600000 is still kept.
    const qint64 window = created && expires ? created->msecsTo(*expires) : 0;
    if (window <= 0 || window > 600'000)
        return standard;
    return window;
}

} // namespace fv
