/*
 * Reduces an SDP description to what identifies its transport, so that `sameTransport` can tell
 * whether two descriptions share one. `transportOf` parses strictly and reports a problem in the
 * result's `error`, which `sameTransport` treats as no match. Apart from that, `mediaLinesOf`
 * reads kinds and directions leniently, and two checks test the shape of the media offer and
 * answer messages. No state is kept between calls.
 */
#include "session/transport_identity.h"

#include "session/media_features.h"

#include <QSet>
#include <QStringList>
#include <array>
#include <map>

namespace fv {

namespace {

using Attributes = std::map<QString, QString>;

// The hash name goes to lower case and the digest to upper, so "SHA-256 ab:cd" and "sha-256 AB:CD"
// compare equal. A missing value stays missing.
std::optional<QString> normalFingerprint(const std::optional<QString>& value)
{
    if (!value)
        return std::nullopt;
    const qsizetype space = value->indexOf(u' ');
    if (space < 0)
        return value->trimmed().toUpper();
    return value->left(space).toLower() + u' ' + value->mid(space + 1).trimmed().toUpper();
}

// Only two options count, written in a fixed order, so neither their order nor other options
// affect the comparison. "trickle renomination ice2" gives "ice2/renomination", and a missing
// value gives "/".
QString normalOptions(const std::optional<QString>& value)
{
    const QSet<QString> set = [&] {
        const QStringList parts = value.value_or(QString()).split(u' ');
        return QSet<QString>(parts.begin(), parts.end());
    }();
    return QString(set.contains(QStringLiteral("ice2")) ? QStringLiteral("ice2") : QString()) + u'/'
        + (set.contains(QStringLiteral("renomination")) ? QStringLiteral("renomination") : QString());
}

TransportIdentity failed(const QString& error)
{
    TransportIdentity identity;
    identity.error = error;
    return identity;
}

// The section's own value wins, and the session level serves only as the fallback.
std::optional<QString> pick(const Attributes& section, const Attributes& session, const QString& name)
{
    if (const auto it = section.find(name); it != section.end())
        return it->second;
    if (const auto it = session.find(name); it != session.end())
        return it->second;
    return std::nullopt;
}

} // namespace

qsizetype sdpUtf8Length(const QString& text)
{
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u <= 0x7F)
            bytes += 1;
        else if (u <= 0x7FF)
            bytes += 2;
        else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size()) {
            // A surrogate pair is two UTF-16 units but four UTF-8 bytes, so the second unit is
            // skipped. A high surrogate at the very end of the text counts as three.
            bytes += 4;
            ++i;
        } else
            bytes += 3;
    }
    return bytes;
}

TransportIdentity transportOf(const std::optional<QString>& sdp)
{
    if (!sdp || sdp->isEmpty())
        return failed(QStringLiteral("empty"));
    const QString& text = *sdp;
    // The cheap unit count comes first and spares the walk over an oversized text. The byte count
    // is never smaller, so it catches text that is short in units but long in UTF-8.
    if (text.size() > kMaxDescriptionLength || sdpUtf8Length(text) > kMaxDescriptionLength)
        return failed(QStringLiteral("too large"));
    // The parse below breaks lines at LF only, so characters that another reader could take for
    // the end of a line or of the text are refused beforehand.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u == 0 || u == 0x85 || u == 0x2028 || u == 0x2029)
            return failed(QStringLiteral("bad character"));
        if (u == u'\r' && (i + 1 >= text.size() || text[i + 1] != u'\n'))
            return failed(QStringLiteral("bare CR"));
    }
    static const std::array<QString, 5> names{QStringLiteral("ice-ufrag"), QStringLiteral("ice-pwd"),
                                              QStringLiteral("fingerprint"), QStringLiteral("ice-options"),
                                              QStringLiteral("group")};
    Attributes session;
    std::vector<Attributes> sections;
    std::optional<QString> bundle;
    for (QString line : text.split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.startsWith(QStringLiteral("m="))) {
            sections.emplace_back();
            continue;
        }
        if (!line.startsWith(QStringLiteral("a=")) && !line.startsWith(QStringLiteral("A=")))
            continue;
        // Twelve characters are enough because the longest name has eleven. Lower case lets odd
        // spellings be recognised here, so that the prefix test below can refuse them instead of
        // passing over them.
        const QString head = line.mid(2, 12).toLower();
        const QString* name = nullptr;
        for (const QString& candidate : names)
            if (head.startsWith(candidate)) {
                name = &candidate;
                break;
            }
        if (!name)
            continue;
        const QString prefix = QStringLiteral("a=") + *name + u':';
        // "a=Fingerprint:x" fails here, and so does "a=grouping:1", because it starts with a known
        // name but lacks the colon after it.
        if (!line.startsWith(prefix))
            return failed(QStringLiteral("non-canonical ") + *name);
        const QString value = line.mid(prefix.size());
        Attributes& level = sections.empty() ? session : sections.back();
        if (*name == QStringLiteral("group")) {
            if (!value.startsWith(QStringLiteral("BUNDLE")))
                continue;
            // BUNDLE may appear once and only before the first media section; groups of other
            // kinds were skipped above.
            if (!sections.empty() || bundle)
                return failed(QStringLiteral("duplicate BUNDLE"));
            // Runs of spaces shrink to one, so "BUNDLE 0  1" equals "BUNDLE 0 1", while the order
            // of the ids still matters.
            QStringList words = value.split(u' ', Qt::SkipEmptyParts);
            bundle = words.join(u' ');
            continue;
        }
        // Repeats are refused within one level only; the same name at session level and in a
        // section is allowed, and `pick` settles which one counts.
        if (level.count(*name))
            return failed(QStringLiteral("duplicate ") + *name);
        level[*name] = value;
    }
    TransportIdentity identity;
    identity.bundle = bundle.value_or(QString());
    for (const Attributes& section : sections) {
        TransportSection s;
        // The indexes rely on the order of `names` above, so the two must change together.
        s.ufrag = pick(section, session, names[0]);
        s.pwd = pick(section, session, names[1]);
        s.fingerprint = normalFingerprint(pick(section, session, names[2]));
        s.options = normalOptions(pick(section, session, names[3]));
        identity.sections.push_back(std::move(s));
    }
    return identity;
}

bool sameTransport(const std::optional<QString>& current, const std::optional<QString>& next)
{
    const TransportIdentity a = transportOf(current);
    const TransportIdentity b = transportOf(next);
    // A description without media sections parses without an error, so the empty case has to be
    // refused here.
    if (a.error || b.error || a.sections.empty() || a.sections.size() != b.sections.size() || a.bundle != b.bundle)
        return false;
    if (a.sections != b.sections)
        return false;
    // Two descriptions that both lack ICE credentials would compare equal by absence alone, so at
    // least one section must carry a ufrag.
    for (const TransportSection& s : a.sections)
        if (s.ufrag)
            return true;
    return false;
}

QStringList mediaLinesOf(const QString& sdp)
{
    static const QStringList directions{QStringLiteral("sendrecv"), QStringLiteral("sendonly"),
                                        QStringLiteral("recvonly"), QStringLiteral("inactive")};
    QString sessionDirection = QStringLiteral("sendrecv");
    QStringList kinds;
    QStringList sectionDirections;
    for (QString line : sdp.split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.startsWith(QStringLiteral("m="))) {
            kinds << line.mid(2).section(u' ', 0, 0);
            // The empty entry keeps both lists the same length and marks a section that has named
            // no direction yet.
            sectionDirections << QString();
        } else if (line.startsWith(QStringLiteral("a=")) && directions.contains(line.mid(2))) {
            if (kinds.isEmpty())
                sessionDirection = line.mid(2);
            else
                sectionDirections.back() = line.mid(2);
        }
    }
    // Session-level "recvonly", an audio section without a direction and a video section with
    // "sendonly" give "audio recvonly" and "video sendonly". Without a session-level line the
    // fallback is "sendrecv".
    QStringList lines;
    for (qsizetype i = 0; i < kinds.size(); ++i)
        lines << kinds[i] + u' ' + (sectionDirections[i].isEmpty() ? sessionDirection : sectionDirections[i]);
    return lines;
}

} // namespace fv

namespace fv {

bool validMediaOffer(const nlohmann::ordered_json& message)
{
    // The object test must come first, because `value` throws on any other JSON type. A missing
    // member becomes null and goes through the same checks.
    return message.is_object() && message.value("type", nlohmann::ordered_json()) == "media.offer"
        && shortText(message.value("id", nlohmann::ordered_json()), 64)
        && shortText(message.value("sdp", nlohmann::ordered_json()), kMaxDescriptionLength);
}

bool validMediaAnswer(const nlohmann::ordered_json& message)
{
    if (!message.is_object() || message.value("type", nlohmann::ordered_json()) != "media.answer"
        || !shortText(message.value("inReplyTo", nlohmann::ordered_json()), 64))
        return false;
    // An answer needs a usable `sdp` or a text `error`. Both together also pass, so a caller can't
    // take a valid answer to mean success.
    return shortText(message.value("sdp", nlohmann::ordered_json()), kMaxDescriptionLength)
        || message.value("error", nlohmann::ordered_json()).is_string();
}

} // namespace fv
