#include "media/sdp_media.h"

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
            if (sessionDirection)
                section.direction = *sessionDirection;
            sections.push_back(section);
            continue;
        }
        if (!line.startsWith(QLatin1String("a=")))
            continue;
        const QString attribute = line.mid(2);
        if (auto direction = directionFromString(attribute); direction && *direction != RtcRtpTransceiverDirection::Stopped) {
            if (sections.empty())
                sessionDirection = direction;
            else
                sections.back().direction = *direction;
            continue;
        }
        if (sections.empty())
            continue;
        if (attribute.startsWith(QLatin1String("mid:"))) {
            sections.back().mid = attribute.mid(4).trimmed();
        } else if ((attribute.startsWith(QLatin1String("msid:")) || (attribute.startsWith(QLatin1String("ssrc:")) && attribute.contains(QLatin1String(" msid:"))))
                   && sections.back().streamId.isEmpty()) {
            // "a=msid:<stream> <track>" or "a=ssrc:<ssrc> msid:<stream> <track>"
            const QString value = attribute.startsWith(QLatin1String("msid:")) ? attribute.mid(5) : attribute.section(QLatin1String(" msid:"), 1);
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
    for (const auto& section : sdpMediaSections(sdp))
        if (!mid.isEmpty() && section.mid == mid)
            return section.index;
    return std::nullopt;
}

} // namespace fv
