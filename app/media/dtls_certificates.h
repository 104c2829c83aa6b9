#pragma once
// The DTLS certificates of a peer connection as fingerprints: the one SHA-256 fingerprint an
// SDP names for its end, a certificate's own fingerprint (SHA-256 of its DER), and the W3C
// "certificate" statistics with the transport's `localCertificateId` and `remoteCertificateId`.
// A fingerprint is 32 upper-case hex pairs joined by ":" (95 characters).
#include "media/rtc_stats.h"

#include <QString>
#include <optional>
#include <vector>

namespace fv {

// The fingerprint of every "a=fingerprint:" line of `sdp` (trimmed lines, names in any case,
// one or more blanks before the value), upper-cased. None without an SDP or such a line, and
// none when a line names another algorithm, has another shape or differs from the others.
std::optional<QString> sdpFingerprint(const std::optional<QString>& sdp);

// SHA-256 of the DER of the first certificate in `pem`; none when it holds none.
std::optional<QString> pemFingerprint(const QString& pem);

// The certificates of one DTLS transport as PEM text ("" when not known yet).
struct DtlsCertificates {
    QString transportName; // webrtcbin's name of the transport object
    QString localPem;
    QString remotePem;
};

// Adds one "certificate" report per distinct certificate and names them on the "transport"
// reports: the transport whose id ends in "_" and a transport's name gets that transport's,
// and when only one DTLS transport exists every transport report names its certificates; a
// DTLS transport no report stands for gets a "transport" report of its own. The remote
// certificate is the one the peer presented in the handshake, never the SDP's claim.
void addCertificateReports(RtcStatsReport& report, const std::vector<DtlsCertificates>& transports, double timestamp);

} // namespace fv
