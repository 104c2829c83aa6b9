/*
 * Splits a description into session attributes and one record per m= line, then tests those
 * records with anchored regular expressions. Sections are judged one after another, and the checks
 * narrow as they go: first those for audio and video, then those for active video, last those for
 * video that sends. A fault without which later checks make no sense ends its section, while the
 * other sections are still judged. The reader keeps no state between calls and reports no errors
 * of its own.
 */
#pragma once
// What a standard WebRTC stack needs to find in a session description of ours, read on its
// own (not with the engine's parser): the sending video's SSRC with its cname and one msid form,
// generic NACK with RTX, the MID header extension, and transport-cc feedback only together with
// its extension. standardSdpFaults lists what is missing or wrong, one text per fault; an empty
// list means the description is fine.
#include "support/qt_printers.h"

#include <QRegularExpression>
#include <QStringList>
#include <optional>
#include <vector>

namespace fvtest {

inline const QString kMidExtensionUri = QStringLiteral("urn:ietf:params:rtp-hdrext:sdes:mid");

struct SdpSectionLines {
    QString kind;
    QStringList formats;    // payload types of the m= line
    QStringList attributes; // the a= lines without "a="
    QString direction = QStringLiteral("sendrecv");

    // The pattern must match the whole attribute, so an attribute with extra parameters at its end
    // is not found. It is inserted as regular expression text: a top-level alternation would
    // escape the anchors, and inserted values must hold no special characters. The payload types
    // and SSRCs passed below are digits only.
    QStringList matching(const QString& pattern) const
    {
        const QRegularExpression re(QStringLiteral("^") + pattern + QStringLiteral("$"));
        QStringList result;
        for (const auto& a : attributes)
            if (re.match(a).hasMatch())
                result.append(a);
        return result;
    }

    std::optional<int> extensionId(const QString& uri) const
    {
        for (const auto& a : attributes) {
            const QStringList parts = a.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            // The id may carry a direction: "extmap:3/recvonly <uri>" gives 3, since the seven
            // characters of "extmap:" are dropped and the rest is cut at the slash.
            if (parts.size() >= 2 && parts[0].startsWith(QLatin1String("extmap:")) && parts[1] == uri)
                return parts[0].mid(7).section(QLatin1Char('/'), 0, 0).toInt();
        }
        return std::nullopt;
    }
};

struct SdpLinesRead {
    QStringList sessionAttributes;
    std::vector<SdpSectionLines> sections;
};

// Attributes belong to the latest m= line, or to the session before the first one. A direction
// given at session level is therefore not passed down to the sections, which start as sendrecv,
// the SDP default.
inline SdpLinesRead readSdpLines(const QString& sdp)
{
    SdpLinesRead read;
    for (QString line : sdp.split(QLatin1Char('\n'))) {
        // SDP lines end in CRLF; trimming removes the carriage return left by the split, which
        // would otherwise break exact comparisons such as that of the direction.
        line = line.trimmed();
        if (line.startsWith(QLatin1String("m="))) {
            SdpSectionLines section;
            const QStringList parts = line.mid(2).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            section.kind = parts.value(0);
            // Skips kind, port and protocol: "video 9 UDP/TLS/RTP/SAVPF 96 97" leaves 96 and 97.
            section.formats = parts.mid(3);
            read.sections.push_back(section);
        } else if (line.startsWith(QLatin1String("a="))) {
            const QString attribute = line.mid(2);
            if (read.sections.empty()) {
                read.sessionAttributes.append(attribute);
                continue;
            }
            auto& section = read.sections.back();
            section.attributes.append(attribute);
            for (const char* d : {"sendrecv", "sendonly", "recvonly", "inactive"})
                if (attribute == QLatin1String(d))
                    section.direction = attribute;
        }
    }
    return read;
}

// `offer`: for an answer, the offer it responds to; none for an offer.
inline QStringList standardSdpFaults(const QString& sdp, const std::optional<QString>& offer = std::nullopt)
{
    QStringList faults;
    const SdpLinesRead read = readSdpLines(sdp);
    const std::optional<SdpLinesRead> offered = offer ? std::optional(readSdpLines(*offer)) : std::nullopt;
    int semantics = 0;
    for (const auto& a : read.sessionAttributes)
        if (QRegularExpression(QStringLiteral("^msid-semantic: ?WMS( .*)?$")).match(a).hasMatch())
            ++semantics;
    if (semantics != 1)
        faults.append(QStringLiteral("session: %1 a=msid-semantic:WMS lines").arg(semantics));

    for (size_t index = 0; index < read.sections.size(); ++index) {
        const auto& s = read.sections[index];
        const QString where = QStringLiteral("m=%1 #%2: ").arg(s.kind).arg(index);
        const bool rtp = s.kind == QLatin1String("audio") || s.kind == QLatin1String("video");
        const QStringList msids = s.matching(QStringLiteral("msid:.*"));
        if (!rtp) {
            if (!msids.isEmpty())
                faults.append(where + QStringLiteral("a=msid outside an RTP section"));
            continue;
        }
        if (!s.matching(QStringLiteral("ssrc:[0-9]+ msid:.*")).isEmpty())
            faults.append(where + QStringLiteral("a msid given per SSRC"));
        if (!s.matching(QStringLiteral("rtcp-fb:\\S+ transport-cc")).isEmpty()
            && !s.extensionId(
                QStringLiteral("http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01")))
            faults.append(where + QStringLiteral("transport-cc feedback without its header extension"));

        // The MID extension: in our offers always, in answers with the offer's id.
        const auto mid = s.extensionId(kMidExtensionUri);
        if (!offered) {
            if (!mid)
                faults.append(where + QStringLiteral("the offer has no MID header extension"));
        } else if (index < offered->sections.size()) {
            const auto wanted = offered->sections[index].extensionId(kMidExtensionUri);
            // Sections pair up by position, as an answer keeps the order of its offer. Comparing
            // the optionals also covers absence: missing on both sides is no fault, missing on one
            // side or a different id is.
            if (wanted != mid)
                faults.append(where
                              + QStringLiteral("MID header extension %1 where the offer has %2")
                                    .arg(mid ? QString::number(*mid) : QStringLiteral("none"),
                                         wanted ? QString::number(*wanted) : QStringLiteral("none")));
        }

        if (s.kind != QLatin1String("video") || s.direction == QLatin1String("inactive"))
            continue;
        // Loss recovery: generic NACK on VP8 and an RTX payload type bound to it.
        QString vp8;
        // "rtpmap:96 VP8/90000" yields "96"; with several VP8 entries the last one counts.
        for (const auto& a : s.matching(QStringLiteral("rtpmap:[0-9]+ VP8/90000")))
            vp8 = a.mid(7).section(QLatin1Char(' '), 0, 0);
        if (vp8.isEmpty()) {
            faults.append(where + QStringLiteral("no VP8"));
            continue;
        }
        if (s.matching(QStringLiteral("rtcp-fb:") + vp8 + QStringLiteral(" nack")).isEmpty())
            faults.append(where + QStringLiteral("no generic NACK"));
        QString rtx;
        for (const auto& a : s.matching(QStringLiteral("fmtp:[0-9]+ apt=") + vp8))
            rtx = a.mid(5).section(QLatin1Char(' '), 0, 0);
        // RTX needs three things that agree: with VP8 on 96, "fmtp:97 apt=96" names 97, an rtpmap
        // must call 97 rtx, and the m= line must list 97.
        if (rtx.isEmpty() || s.matching(QStringLiteral("rtpmap:") + rtx + QStringLiteral(" rtx/90000")).isEmpty()
            || !s.formats.contains(rtx))
            faults.append(where + QStringLiteral("no RTX payload type for VP8"));

        const bool sending = s.direction == QLatin1String("sendrecv") || s.direction == QLatin1String("sendonly");
        if (!sending) {
            if (!msids.isEmpty())
                faults.append(where + QStringLiteral("a=msid in a section that sends nothing"));
            continue;
        }
        // The one allowed line must hold two parts, a stream id and a track id. The size test
        // comes first so that msids[0] is not read from an empty list.
        if (msids.size() != 1 || msids[0].mid(5).split(QLatin1Char(' '), Qt::SkipEmptyParts).size() != 2)
            faults.append(where
                          + QStringLiteral("%1 media-level a=msid lines for the sending track").arg(msids.size()));
        const QStringList groups = s.matching(QStringLiteral("ssrc-group:FID [0-9]+ [0-9]+"));
        if (groups.size() != 1) {
            faults.append(where + QStringLiteral("no SSRC group of the video and its RTX"));
            continue;
        }
        // The cut at 14 leaves " 111 222" of "ssrc-group:FID 111 222"; skipping empty parts drops
        // the leading space. Both the video's SSRC and that of its RTX need a cname.
        for (const auto& ssrc : groups[0].mid(14).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            if (s.matching(QStringLiteral("ssrc:") + ssrc + QStringLiteral(" cname:\\S+")).isEmpty())
                faults.append(where + QStringLiteral("SSRC %1 has no cname").arg(ssrc));
    }
    return faults;
}

// The SSRCs a section announces (its a=ssrc lines).
inline std::vector<quint32> announcedSsrcs(const QString& sdp, const QString& kind)
{
    std::vector<quint32> ssrcs;
    // The loop refers to a member of the temporary result, which keeps the whole result alive
    // until the loop ends.
    for (const auto& s : readSdpLines(sdp).sections)
        if (s.kind == kind)
            for (const auto& a : s.matching(QStringLiteral("ssrc:[0-9]+ .*")))
                ssrcs.push_back(a.mid(5).section(QLatin1Char(' '), 0, 0).toUInt());
    return ssrcs;
}

} // namespace fvtest
