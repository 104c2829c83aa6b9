#pragma once
// The sign-in transcript: the text a device-key answer signs. It binds the answer to one
// purpose, one session, the two devices, the host's fresh nonce and the two DTLS certificates
// of the connection that carries the control channel. Host and controller each build it from
// their own view of the connection; when anything between them terminates DTLS with other
// certificates the texts differ and the signature does not verify. When either side cannot
// establish both fingerprints, no transcript is built and no device-key answer is made.
//
// Eight lines joined by "\n" (none at the end): the tag, the purpose ("unattended" or
// "enroll"), the session ID, the host's device ID, the controller's device ID, the nonce as
// carried, the host's DTLS fingerprint, the controller's DTLS fingerprint. A DTLS fingerprint
// is SHA-256 as 32 upper-case hex pairs joined by ":" (95 characters).
#include "media/dtls_certificates.h"
#include "media/rtc_stats.h"

#include <QString>
#include <optional>

namespace fv {

// Fixed text of 18 ASCII characters naming this format and its version; the same on every desk.
inline const QString authTranscriptTag = QStringLiteral("farolivent-auth-v1");

struct TranscriptFields {
    QString purpose;
    QString sessionId;
    QString hostDeviceId;
    QString controllerDeviceId;
    QString nonce;
    QString hostFingerprint;
    QString controllerFingerprint;
};

// The eight lines; a purpose other than "unattended" or "enroll" is an ArgumentError naming it.
QString authTranscript(const TranscriptFields& fields);

// This end's and the other end's certificate fingerprints.
struct FingerprintPair {
    QString local;
    QString remote;
    bool operator==(const FingerprintPair&) const = default;
};

// `sdpFingerprint` (media/dtls_certificates.h) reads the fingerprint a description names.

// The pair named by the "transport" reports through their certificate reports; none when a
// named certificate does not resolve to a SHA-256 fingerprint, when transports disagree, or
// when no transport names a certificate.
std::optional<FingerprintPair> dtlsFingerprintsFromStats(const RtcStatsReport& stats);

// The statistics' pair, confirmed by both descriptions: the local SDP must name the local
// certificate and the remote SDP the remote one.
std::optional<FingerprintPair> transcriptFingerprints(const std::optional<QString>& localSdp,
                                                      const std::optional<QString>& remoteSdp,
                                                      const RtcStatsReport& stats);

} // namespace fv
