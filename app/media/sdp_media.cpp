/*
 * Turns the text of a session description into facts about its media sections, and rewrites a
 * description into one uniform form. One parser extracts typed values per section; another keeps
 * the raw lines grouped under their m= line so that they can be filtered and written back. The
 * rewrite runs both on the same text and pairs their results by index, which holds because both
 * open a section at each line starting with "m=". Apart from compiled patterns nothing is kept
 * between calls, so each lookup parses its text again.
 */
#include "media/sdp_media.h"

#include <QRegularExpression>

namespace fv {

std::vector<SdpMediaSection> sdpMediaSections(const QString& sdp)
{
    std::vector<SdpMediaSection> sections;
    std::optional<RtcRtpTransceiverDirection> sessionDirection;
    const auto lines = sdp.split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.startsWith(QLatin1String("m="))) {
            SdpMediaSection section;
            section.index = int(sections.size());
            section.kind = line.mid(2).section(QLatin1Char(' '), 0, 0);
            // A direction given before the first m= line is the default for the sections after it;
            // without one the section keeps SendRecv.
            if (sessionDirection)
                section.direction = *sessionDirection;
            sections.push_back(section);
            continue;
        }
        if (!line.startsWith(QLatin1String("a=")))
            continue;
        const QString attribute = line.mid(2);
        // The whole attribute has to be a direction word. A later direction line in the same
        // section overrides an earlier one.
        if (auto direction = directionFromString(attribute);
            direction && *direction != RtcRtpTransceiverDirection::Stopped) {
            if (sections.empty())
                sessionDirection = direction;
            else
                sections.back().direction = *direction;
            continue;
        }
        // Below this point the attributes belong to a section, and back() on an empty vector would
        // be undefined.
        if (sections.empty())
            continue;
        if (attribute.startsWith(QLatin1String("mid:"))) {
            sections.back().mid = attribute.mid(4).trimmed();
        } else if ((attribute.startsWith(QLatin1String("msid:"))
                    || (attribute.startsWith(QLatin1String("ssrc:")) && attribute.contains(QLatin1String(" msid:"))))
                   && sections.back().streamId.isEmpty()) {
            // "a=msid:<stream> <track>" or "a=ssrc:<ssrc> msid:<stream> <track>"
            const QString value = attribute.startsWith(QLatin1String("msid:"))
                ? attribute.mid(5)
                : attribute.section(QLatin1String(" msid:"), 1);
            // For "a=ssrc:7 msid:s t" the value is "s t", giving stream "s" and track "t". A
            // stream of "-" leaves streamId empty but still sets the track, so a later msid line
            // in the section is read too and may replace it.
            const QStringList parts = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (!parts.isEmpty() && parts.first() != QLatin1String("-"))
                sections.back().streamId = parts.first();
            if (parts.size() > 1)
                sections.back().trackId = parts.at(1);
        }
    }
    return sections;
}

std::optional<int> sdpMLineIndexOf(const QString& sdp, const QString& mid)
{
    // Sections without a mid hold an empty string, so an empty `mid` must be refused or it would
    // match the first of them. With duplicates the first section wins.
    for (const auto& section : sdpMediaSections(sdp))
        if (!mid.isEmpty() && section.mid == mid)
            return section.index;
    return std::nullopt;
}

namespace {

// A description as its session part and one list of lines per media section (no line ends).
struct SdpLines {
    QStringList session;
    std::vector<QStringList> sections;
};

// Each section's list begins with its own m= line, so it is never empty; standardDescription
// relies on that when it calls first().
SdpLines splitSections(const QString& sdp)
{
    SdpLines result;
    for (QString line : sdp.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // The line end that closes the text leaves an empty last piece, which would otherwise come
        // out as a blank line when the lines are joined again.
        if (line.isEmpty())
            continue;
        if (line.startsWith(QLatin1String("m=")))
            result.sections.emplace_back();
        (result.sections.empty() ? result.session : result.sections.back()).append(line);
    }
    return result;
}

// "a=extmap:<id>[/<direction>] <uri> ..." as id and uri.
std::optional<std::pair<int, QString>> extmapOf(const QString& line)
{
    // At most five digits keep toInt() within range. "a=extmap:3/sendonly urn:x" gives 3 and
    // "urn:x".
    static const QRegularExpression pattern(QStringLiteral("^a=extmap:([0-9]{1,5})(?:/[a-z]+)? +(\\S+)"));
    const auto match = pattern.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    return std::make_pair(match.captured(1).toInt(), match.captured(2));
}

bool isSsrcMsid(const QString& line)
{
    // Other source attributes, such as "a=ssrc:7 cname:x", do not match and so stay in the
    // description.
    static const QRegularExpression pattern(QStringLiteral("^a=ssrc:[0-9]+ (msid|mslabel|label):"));
    return pattern.match(line).hasMatch();
}

} // namespace

std::optional<int> sdpExtensionId(const QString& sdp, int sectionIndex, const QString& uri)
{
    const SdpLines lines = splitSections(sdp);
    if (sectionIndex < 0 || sectionIndex >= int(lines.sections.size()))
        return std::nullopt;
    for (const auto& line : lines.sections[size_t(sectionIndex)])
        if (const auto extmap = extmapOf(line); extmap && extmap->second == uri)
            return extmap->first;
    return std::nullopt;
}

// `senders` is taken by value because each entry is erased once a section has used it. The
// presence of `remoteOffer` is what marks `sdp` as an answer.
QString standardDescription(const QString& sdp, std::vector<SdpSender> senders,
                            const std::optional<QString>& remoteOffer)
{
    SdpLines lines = splitSections(sdp);
    QStringList out;
    for (const auto& line : lines.session)
        if (!line.startsWith(QLatin1String("a=msid-semantic:")))
            out.append(line);
    out.append(QStringLiteral("a=msid-semantic: WMS"));

    const auto sections = sdpMediaSections(sdp);
    // Bundled sections share one id per extension.
    int offerMidId = kSdpMidExtensionId;
    // Walks backwards so that the first section carrying the extension decides the id. Counting
    // from size() down to 1 keeps the unsigned index from wrapping below zero.
    for (size_t index = lines.sections.size(); index > 0; --index)
        if (const auto id = sdpExtensionId(sdp, int(index - 1), kSdpMidExtension))
            offerMidId = *id;
    for (size_t index = 0; index < lines.sections.size(); ++index) {
        const QStringList& section = lines.sections[index];
        const QString kind = section.first().mid(2).section(QLatin1Char(' '), 0, 0);
        const bool rtp = kind == QLatin1String("audio") || kind == QLatin1String("video");
        const auto direction = index < sections.size() ? sections[index].direction
                                                       : RtcRtpTransceiverDirection::Inactive;
        const bool sending = rtp
            && (direction == RtcRtpTransceiverDirection::SendRecv || direction == RtcRtpTransceiverDirection::SendOnly);

        int midId = 0; // none
        if (rtp && remoteOffer) {
            // Our packets carry one-byte header extensions, whose ids run from 1 to 14.
            const int offered = sdpExtensionId(*remoteOffer, int(index), kSdpMidExtension).value_or(0);
            // An offered id of 15, or none at all, becomes 0, and the answer then has no MID line
            // in this section.
            midId = offered >= 1 && offered <= 14 ? offered : 0;
        } else if (rtp) {
            midId = offerMidId;
        }
        QString msid;
        QStringList kept;
        for (const auto& line : section) {
            // The MID line goes as well; it is added again below with the id chosen above.
            if (isSsrcMsid(line) || line.startsWith(QLatin1String("a=extmap:")))
                continue;
            if (line.contains(QLatin1String(" transport-cc")) && line.startsWith(QLatin1String("a=rtcp-fb:")))
                continue;
            if (line.startsWith(QLatin1String("a=msid:"))) {
                // An msid line already present is preferred over `senders`, and then no entry is
                // used up for this section.
                if (sending && msid.isEmpty())
                    msid = line;
                continue;
            }
            kept.append(line);
        }
        if (sending && msid.isEmpty()) {
            const MediaKind mediaKind = kind == QLatin1String("audio") ? MediaKind::Audio : MediaKind::Video;
            // Takes the first unused sender of the kind, so two sending video sections get the
            // first and second video entries in order. When none is left the section gets no msid
            // line.
            for (auto it = senders.begin(); it != senders.end(); ++it)
                if (it->kind == mediaKind) {
                    const QString track = it->trackId.isEmpty() ? QStringLiteral("track%1").arg(index) : it->trackId;
                    msid = QStringLiteral("a=msid:") + (it->streamId.isEmpty() ? QStringLiteral("-") : it->streamId)
                        + QLatin1Char(' ') + track;
                    senders.erase(it);
                    break;
                }
        }
        // Section attributes follow the m=, c= and b= lines; ours go right after a=mid.
        qsizetype at = 1;
        // The last matching line decides. For m=, c=, a=rtcp, a=mid, a=sendrecv the match at 3
        // makes `at` 4, just before a=sendrecv; with no match it stays 1, right after m=.
        for (qsizetype i = 1; i < kept.size(); ++i)
            if (kept[i].startsWith(QLatin1String("c=")) || kept[i].startsWith(QLatin1String("b="))
                || kept[i].startsWith(QLatin1String("a=mid:")))
                at = i + 1;
        QStringList added;
        if (midId > 0)
            added.append(QStringLiteral("a=extmap:%1 %2").arg(midId).arg(kSdpMidExtension));
        if (!msid.isEmpty())
            added.append(msid);
        // Adding `i` keeps the order of `added`: the extmap line first, then the msid.
        for (qsizetype i = 0; i < added.size(); ++i)
            kept.insert(at + i, added[i]);
        out.append(kept);
    }
    // join() only puts line ends between lines, so the last line needs its own.
    return out.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

} // namespace fv
