/*
 * Turns the reasons for a session's end into sentences for the screen and limits which reason
 * codes a peer can give. peerStopReason and stopEnder reduce a peer's message to an accepted code
 * and the role that ended the session. endReasonDisplay sends known and code-like reasons to
 * endReasonLabel, which picks a sentence by viewer and ender, and quotes other text as the words
 * of someone else. The tables and lists are built on first use and then shared, so references to
 * them stay valid.
 */
#include "text/end_reasons.h"

#include "text/text_rules.h"

#include <nlohmann/json.hpp>

#include <QHash>

namespace fv {

namespace {

// One ending told three ways: to the host, to the controller, and as a neutral label for a viewer
// with neither role.
struct ReasonTexts {
    QString host;
    QString controller;
    QString label;
};

// The keys also define what knownEndReason accepts. Adding a row doesn't let a peer send that
// code; the stop lists further down decide that.
const QHash<QString, ReasonTexts>& labelTable()
{
    static const QHash<QString, ReasonTexts> table = {
        {QStringLiteral("host_stopped"),
         {QStringLiteral("You ended the session"), QStringLiteral("{peer|The host} ended the session"),
          QStringLiteral("Ended by the host")}},
        {QStringLiteral("controller_stopped"),
         {QStringLiteral("{peer|The controller} ended the session"), QStringLiteral("You ended the session"),
          QStringLiteral("Ended by the controller")}},
        {QStringLiteral("request_cancelled"),
         {QStringLiteral("{peer|The controller} cancelled the request"), QStringLiteral("You cancelled the request"),
          QStringLiteral("Request cancelled")}},
        {QStringLiteral("host_capture_ended"),
         {QStringLiteral("Screen sharing stopped on this device"),
          QStringLiteral("{peer|The host} stopped sharing the screen"), QStringLiteral("Screen sharing stopped")}},
        {QStringLiteral("app_closed"),
         {QStringLiteral("Farolivent was closed on the other device"),
          QStringLiteral("Farolivent was closed on the other device"), QStringLiteral("Farolivent was closed")}},
        {QStringLiteral("connection_lost"),
         {QStringLiteral("The connection was lost"), QStringLiteral("The connection was lost"),
          QStringLiteral("Connection lost")}},
        {QStringLiteral("unattended_changed"),
         {QStringLiteral("Unattended access changed on this device"),
          QStringLiteral("{peer|The host} changed unattended access"), QStringLiteral("Unattended access changed")}},
        {QStringLiteral("authentication_cancelled"),
         {QStringLiteral("Sign-in was cancelled"), QStringLiteral("You cancelled sign-in"),
          QStringLiteral("Sign-in cancelled")}},
        {QStringLiteral("host_rejected"),
         {QStringLiteral("You declined the request"), QStringLiteral("{peer|The host} declined the request"),
          QStringLiteral("Declined by the host")}},
        {QStringLiteral("request_timeout"),
         {QStringLiteral("You missed a request from {peer|a controller}"),
          QStringLiteral("{peer|The host} didn't answer in time"), QStringLiteral("Request timed out")}},
        {QStringLiteral("presence_timeout"),
         {QStringLiteral("The connection timed out"), QStringLiteral("The connection timed out"),
          QStringLiteral("Connection timed out")}},
        {QStringLiteral("peer_disconnected"),
         {QStringLiteral("The other device disconnected"), QStringLiteral("The other device disconnected"),
          QStringLiteral("A participant disconnected")}},
        {QStringLiteral("authentication_failed"),
         {QStringLiteral("Sign-in failed"), QStringLiteral("Sign-in failed"), QStringLiteral("Authentication failed")}},
        {QStringLiteral("server_restart"),
         {QStringLiteral("The service restarted"), QStringLiteral("The service restarted"),
          QStringLiteral("Service restarted")}},
        {QStringLiteral("server_shutdown"),
         {QStringLiteral("The service stopped"), QStringLiteral("The service stopped"),
          QStringLiteral("Service stopped")}},
        {QStringLiteral("service_ended"),
         {QStringLiteral("Farolivent ended this session"), QStringLiteral("Farolivent ended this session"),
          QStringLiteral("Farolivent ended this session")}},
        {QStringLiteral("account_suspended"),
         {QStringLiteral("The account was suspended"), QStringLiteral("The account was suspended"),
          QStringLiteral("The account was suspended")}},
        {QStringLiteral("inactivity_timeout"),
         {QStringLiteral("The session ended after a period with no remote activity"),
          QStringLiteral("{peer|The host} ended the session after a period with no activity"),
          QStringLiteral("Ended for inactivity")}},
        {QStringLiteral("authenticator_required"),
         {QStringLiteral("{peer|The controller} could not send an authenticator code; its Farolivent needs an update"),
          QStringLiteral("This desk needs an authenticator code — update Farolivent"),
          QStringLiteral("Authenticator code required")}},
        {QStringLiteral("relay_required"),
         {QStringLiteral("{peer|The other device} requires a relay this service does not offer."),
          QStringLiteral("{peer|The other device} requires a relay this service does not offer."),
          QStringLiteral("Relay required")}},
    };
    return table;
}

// Sentences for a viewer whose own side ended the session, where the ones in labelTable would
// speak of the other device. They are returned without fillPeer, so a "{peer|…}" marker in them
// would reach the screen as it is.
const QHash<QString, QString>& ownDeviceTexts()
{
    static const QHash<QString, QString> table = {
        {QStringLiteral("app_closed"), QStringLiteral("You closed Farolivent")},
        {QStringLiteral("peer_disconnected"), QStringLiteral("This device lost its connection to the service")},
        {QStringLiteral("presence_timeout"), QStringLiteral("This device's connection to the service timed out")},
        {QStringLiteral("relay_required"),
         QStringLiteral("Relay-only is selected on this device, but this service offers no TURN relay.")},
    };
    return table;
}

bool isRole(const QString& role)
{
    return role == u"host" || role == u"controller";
}

// Replaces every "{peer|default}" by the partner's name, or by the default when it is empty.
QString fillPeer(const QString& text, const QString& partner)
{
    static const QString open = QStringLiteral("{peer|");
    QString out;
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype start = text.indexOf(open, i);
        if (start < 0)
            break;
        const qsizetype close = text.indexOf(u'}', start + open.size());
        // A marker without its closing brace stops the loop, and the rest of the text is copied
        // unchanged.
        if (close < 0)
            break;
        out += QStringView(text).mid(i, start - i);
        // For "{peer|The host} ended", `start` is 0, the marker has 6 characters and `close` is
        // 14, so the default is the 8 characters from 6 on. The partner's name goes straight to
        // `out` and is not scanned again, so a marker inside a name stays plain text.
        out += partner.isEmpty() ? text.mid(start + open.size(), close - start - open.size()) : partner;
        i = close + 1;
    }
    out += QStringView(text).mid(i);
    return out;
}

// A name made only of hidden controls or white space comes out empty, which makes fillPeer use the
// default.
QString cleanPartner(const QString& partner)
{
    return trimJs(removeHiddenControls(partner));
}

} // namespace

// The codes a host's stop message can carry besides the forwarded service reasons; peerStopReason
// turns anything else from a host into host_stopped.
const QStringList& hostStopReasons()
{
    static const QStringList set = {
        QStringLiteral("host_stopped"),           QStringLiteral("app_closed"),
        QStringLiteral("connection_lost"),        QStringLiteral("host_capture_ended"),
        QStringLiteral("unattended_changed"),     QStringLiteral("relay_required"),
        QStringLiteral("authentication_failed"),  QStringLiteral("inactivity_timeout"),
        QStringLiteral("authenticator_required"),
    };
    return set;
}

// The same list for a controller. As request_cancelled is not in it, peerStopReason reads that
// code as controller_stopped.
const QStringList& controllerStopReasons()
{
    static const QStringList set = {
        QStringLiteral("controller_stopped"),       QStringLiteral("app_closed"),
        QStringLiteral("connection_lost"),          QStringLiteral("relay_required"),
        QStringLiteral("authentication_cancelled"),
    };
    return set;
}

// Reasons that come from the service and not from a participant. They are accepted from either
// side, and they are the only ones for which stopEnder looks at `endedBy`.
const QStringList& forwardedServiceReasons()
{
    static const QStringList set = {
        QStringLiteral("presence_timeout"), QStringLiteral("peer_disconnected"), QStringLiteral("server_restart"),
        QStringLiteral("server_shutdown"),  QStringLiteral("service_ended"),     QStringLiteral("account_suspended"),
    };
    return set;
}

bool isServiceOwnedReason(const QString& reason)
{
    const QString r = trimJs(reason);
    // host_rejected is tested apart because it isn't a forwarded reason: a peer that sends it gets
    // the plain stop code of its side from peerStopReason.
    return r == u"host_rejected" || forwardedServiceReasons().contains(r);
}

// These two codes read differently depending on whose device they speak of, so they are replaced
// by the plain stop code of the side opposite `role`: for "host" that is controller_stopped. Any
// other reason comes back exactly as given, untrimmed.
QString lateReportReason(const QString& reason, const QString& role)
{
    const QString r = trimJs(reason);
    if (r == u"app_closed" || r == u"relay_required")
        return role == u"host" ? QStringLiteral("controller_stopped") : QStringLiteral("host_stopped");
    return reason;
}

// The match is exact, with no trimming or change of case: "Host" or " host" gives none.
std::optional<QString> endedByRole(const nlohmann::ordered_json& value)
{
    if (!value.is_string())
        return std::nullopt;
    const QString text = jsonText(value);
    if (isRole(text))
        return text;
    return std::nullopt;
}

QString peerStopReason(const nlohmann::ordered_json& reason, bool fromHost)
{
    // A reason that isn't text becomes empty, which is in neither list and so ends at the default.
    // From a host, " app_closed " gives app_closed; from a controller, host_stopped gives
    // controller_stopped.
    const QString r = reason.is_string() ? trimJs(jsonText(reason)) : QString();
    const QStringList& allowed = fromHost ? hostStopReasons() : controllerStopReasons();
    if (allowed.contains(r) || forwardedServiceReasons().contains(r))
        return r;
    return fromHost ? QStringLiteral("host_stopped") : QStringLiteral("controller_stopped");
}

// The partner is the answer unless a forwarded service reason comes with a valid `endedBy`. For
// the role "host", peer_disconnected with `endedBy` "host" gives "host", while app_closed with the
// same field still gives "controller", so a peer can't blame this side for its own stop.
QString stopEnder(const nlohmann::ordered_json& message, const QString& role)
{
    const QString partnerRole = role == u"host" ? QStringLiteral("controller") : QStringLiteral("host");
    if (!message.is_object())
        return partnerRole;
    const auto reason = message.find("reason");
    if (reason == message.end() || !reason->is_string())
        return partnerRole;
    if (!forwardedServiceReasons().contains(trimJs(jsonText(*reason))))
        return partnerRole;
    const auto endedBy = message.find("endedBy");
    if (endedBy == message.end())
        return partnerRole;
    return endedByRole(*endedBy).value_or(partnerRole);
}

bool knownEndReason(const QString& reason)
{
    return labelTable().contains(trimJs(reason));
}

bool isSnakeCode(const QString& text)
{
    // ^[a-z0-9]+(?:_[a-z0-9]+)+$
    int words = 0;
    bool inWord = false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9')) {
            // Counts a word at its first character, so "request_timeout" has two.
            if (!inWord)
                ++words;
            inWord = true;
        } else if (u == u'_') {
            // An underscore must follow a word, which refuses a leading one and the second of two
            // in a row.
            if (!inWord)
                return false;
            inWord = false;
        } else {
            return false;
        }
    }
    // Ending inside a word refuses a trailing underscore and empty text; the count refuses a
    // single word such as "timeout", which is then treated as free text.
    return inWord && words >= 2;
}

QString endReasonLabel(const QString& reason, const QString& viewerRole, const QString& partner, const QString& ender)
{
    const QString r = trimJs(reason);
    if (r.isEmpty())
        return {};
    // The role check keeps an empty viewer role from matching an empty ender. A code without a
    // sentence of its own here falls through to the general table.
    if (isRole(viewerRole) && ender == viewerRole) {
        const auto own = ownDeviceTexts().constFind(r);
        if (own != ownDeviceTexts().constEnd())
            return *own;
    }
    const auto row = labelTable().constFind(r);
    if (row == labelTable().constEnd()) {
        // A code without a row is made readable: "disk_full" becomes "Disk full". Other text keeps
        // its underscores. `r` is not empty here, which the access to the first character below
        // relies on.
        QString text = isSnakeCode(r) ? QString(r).replace(u'_', u' ') : r;
        // Upper-case the first character (a whole surrogate pair when it is one).
        if (text[0].isHighSurrogate() && text.size() > 1) {
            const QString first = text.left(2).toUpper();
            text = first + text.mid(2);
        } else {
            text = text.left(1).toUpper() + text.mid(1);
        }
        // Unlike the table's sentences, this text came from outside, so it is cleaned and cut to
        // 80 units before it is shown.
        return cutCodeUnits(removeHiddenControls(text), 80);
    }
    // Any other viewer role, the empty one included, gets the neutral label. The reference leads
    // into the static table, so it stays valid.
    const QString& chosen = viewerRole == u"host" ? row->host
        : viewerRole == u"controller"             ? row->controller
                                                  : row->label;
    return fillPeer(chosen, cleanPartner(partner));
}

QString endReasonDisplay(const nlohmann::ordered_json& reason, const QString& viewerRole, const QString& partner,
                         const nlohmann::ordered_json& ender, bool live)
{
    if (!reason.is_string())
        return {};
    const QString r = trimJs(jsonText(reason));
    if (r.isEmpty())
        return {};
    // An ender that isn't text is passed on as empty, which equals no role, so the sentences for
    // the own device are not used.
    if (knownEndReason(r) || isSnakeCode(r))
        return endReasonLabel(r, viewerRole, partner, ender.is_string() ? jsonText(ender) : QString());
    // Free text: nothing that could hide or reorder the words reaches the screen.
    const QString text = cutCodeUnits(trimJs(removeHiddenControls(r)), 80);
    // While live, the sentence names the partner as the one who ended the session; otherwise it
    // only reports the words. Both forms put them in quotes, so they can't pass for a message of
    // the app itself.
    if (live) {
        QString name = cleanPartner(partner);
        if (name.isEmpty())
            name = QStringLiteral("The other device");
        return name + u" ended the session: “" + text + u"”";
    }
    return u"Reason given: “" + text + u"”";
}

QString endReasonText(const nlohmann::ordered_json& value)
{
    const QString text = jsonText(value);
    QString oneLine;
    oneLine.reserve(text.size());
    bool inRun = false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        // C0 and C1 controls, delete and the Unicode line and paragraph separators.
        const bool control = u <= 0x1F || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029;
        if (control) {
            // A run of controls becomes a single space instead of vanishing, so the words around a
            // CR LF pair stay apart.
            if (!inRun)
                oneLine += u' ';
            inRun = true;
            continue;
        }
        inRun = false;
        oneLine += c;
    }
    // Runs of white space shrink before the cut, so they don't use up the 160 bytes; the trim
    // comes last because the cut can leave a space at the end.
    return trimJs(leftUtf8Bytes(collapseJsSpace(oneLine), 160));
}

} // namespace fv
