/*
 * Turns the choices made in the consent prompt into the list of capabilities to grant, and derives
 * a request's time window from its own timestamps. A grant is an intersection: a name must be
 * local, requested and chosen, and control and audio must also be possible for the shared source.
 */
#include "sessions/consent_prompt.h"

#include <QDateTime>

namespace fv {

QStringList ConsentChoice::capabilities() const
{
    // Has no flag of its own: every choice includes viewing the screen.
    QStringList out{QStringLiteral("screen.view")};
    const std::pair<bool, const char*> flags[] = {
        {control, "input.control"},       {chat, "chat"},
        {filesToHost, "files.send"},      {filesFromHost, "files.receive"},
        {clipboardToHost, "clipboard.write"}, {clipboardFromHost, "clipboard.read"},
        {audio, "audio.listen"},
    };
    for (const auto& [on, name] : flags)
        if (on)
            out << QString::fromLatin1(name);
    return out;
}

QStringList consentGrant(bool captureHasAudio, const ConsentChoice& choice, bool controllableShare,
                         const QStringList& local, const QStringList& requested)
{
    const QStringList chosen = choice.capabilities();
    QStringList out;
    // Walking the local list gives the grant its order, whatever order the request used, and lets
    // a repeated name through once.
    for (const QString& capability : local) {
        if (!requested.contains(capability) || !chosen.contains(capability) || out.contains(capability))
            continue;
        if (capability == QLatin1String("input.control") && !controllableShare)
            continue;
        if (capability == QLatin1String("audio.listen") && !captureHasAudio)
            continue;
        out << capability;
    }
    return out;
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
    // A missing or unreadable time counts as 0 and so gives the standard. Times 45 seconds apart
    // give 45,000; equal, reversed or more than ten minutes apart give 60,000.
    const qint64 window = created && expires ? created->msecsTo(*expires) : 0;
    if (window <= 0 || window > 600'000)
        return standard;
    return window;
}

} // namespace fv
