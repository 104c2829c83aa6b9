/*
 * Builds the text that a device-key answer signs and establishes the certificate fingerprints that
 * belong in it. Fingerprints come from the connection's statistics, by following certificate IDs
 * from the transport reports, and are then compared with those in both session descriptions.
 * Missing or conflicting evidence gives none instead of a partial pair. The pair speaks of local
 * and remote while the transcript wants host and controller, so the caller has to map one to the
 * other.
 */
#include "session/auth_transcript.h"

#include "platform/errors.h"

#include <QRegularExpression>
#include <map>

namespace fv {

namespace {

const QRegularExpression& dtlsFingerprintForm()
{
    // Accepts upper case only, so text must be upper-cased before matching.
    static const QRegularExpression form(QStringLiteral("^[0-9A-F]{2}(?::[0-9A-F]{2}){31}$"));
    return form;
}

// The report's member as text, when it is text.
std::optional<QString> textMember(const nlohmann::json& report, const char* name)
{
    const auto it = report.find(name);
    if (it == report.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// Any JSON value as text, the way a report's member is shown (for the algorithm's name).
QString anyText(const nlohmann::json& value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

} // namespace

QString authTranscript(const TranscriptFields& f)
{
    if (f.purpose != QLatin1String("unattended") && f.purpose != QLatin1String("enroll"))
        throw ArgumentError(QStringLiteral("Invalid value for purpose"));
    // The order is part of the signed text: swapping two fields here would make signatures fail
    // against an end that keeps the old order.
    return QStringList{authTranscriptTag,    f.purpose, f.sessionId,       f.hostDeviceId,
                       f.controllerDeviceId, f.nonce,   f.hostFingerprint, f.controllerFingerprint}
        .join(QLatin1Char('\n'));
}

std::optional<FingerprintPair> dtlsFingerprintsFromStats(const RtcStatsReport& stats)
{
    // Certificates are indexed in a pass of their own because a transport may be listed before the
    // certificates it names. The pointers refer into `stats` and are used only during this call;
    // for a repeated ID the first report stays.
    std::map<QString, const nlohmann::json*> certificates;
    for (const auto& report : stats.stats)
        if (report.is_object() && textMember(report, "type") == std::optional<QString>(QStringLiteral("certificate")))
            if (const auto id = textMember(report, "id"))
                certificates.emplace(*id, &report);

    const auto resolve = [&](const nlohmann::json& transport, const char* member) -> std::optional<QString> {
        const auto id = textMember(transport, member);
        if (!id)
            return std::nullopt;
        const auto it = certificates.find(*id);
        if (it == certificates.end())
            return std::nullopt;
        const nlohmann::json& certificate = *it->second;
        const auto algorithm = certificate.find("fingerprintAlgorithm");
        // An algorithm that is not a string is turned into text and simply fails the comparison,
        // where reading it as a string would throw.
        if (algorithm == certificate.end() || anyText(*algorithm).toLower() != QLatin1String("sha-256"))
            return std::nullopt;
        const auto fingerprint = textMember(certificate, "fingerprint");
        if (!fingerprint)
            return std::nullopt;
        const QString upper = fingerprint->toUpper();
        if (!dtlsFingerprintForm().match(upper).hasMatch())
            return std::nullopt;
        return upper;
    };

    std::optional<FingerprintPair> pair;
    for (const auto& report : stats.stats) {
        if (!report.is_object() || textMember(report, "type") != std::optional<QString>(QStringLiteral("transport")))
            continue;
        // A transport naming neither certificate is skipped, but one naming just one of them goes
        // on and makes the whole result none.
        if (!report.contains("localCertificateId") && !report.contains("remoteCertificateId"))
            continue;
        const auto local = resolve(report, "localCertificateId");
        const auto remote = resolve(report, "remoteCertificateId");
        if (!local || !remote)
            return std::nullopt;
        const FingerprintPair here{*local, *remote};
        // Several transports are fine as long as they all give the same pair; one that differs
        // leaves no single answer.
        if (pair && *pair != here)
            return std::nullopt;
        pair = here;
    }
    return pair;
}

std::optional<FingerprintPair> transcriptFingerprints(const std::optional<QString>& localSdp,
                                                      const std::optional<QString>& remoteSdp,
                                                      const RtcStatsReport& stats)
{
    const auto pair = dtlsFingerprintsFromStats(stats);
    const auto local = sdpFingerprint(localSdp);
    const auto remote = sdpFingerprint(remoteSdp);
    // Each side is compared with its own description, so a pair with local and remote swapped does
    // not pass.
    if (!pair || !local || !remote || *local != pair->local || *remote != pair->remote)
        return std::nullopt;
    return pair;
}

} // namespace fv
