#pragma once
// The transport a session description sets up: its BUNDLE group and, per media section, the
// ICE credentials, DTLS fingerprint and ICE options. A renegotiation inside a running session
// is taken only when it keeps all of these, so it can never move the connection to other
// credentials or keys.
#include <nlohmann/json.hpp>

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace fv {

struct TransportSection {
    std::optional<QString> ufrag;
    std::optional<QString> pwd;
    std::optional<QString> fingerprint; // hash name in lower case, digits in upper case
    QString options;                    // "ice2/renomination", "ice2/", "/renomination" or "/"
    bool operator==(const TransportSection&) const = default;
};

struct TransportIdentity {
    QString bundle;
    // "empty", "too large", "bad character", "bare CR", "duplicate BUNDLE", or "non-canonical "
    // or "duplicate " and an attribute name; with an error there are no sections.
    std::optional<QString> error;
    std::vector<TransportSection> sections;
};

// UTF-8 bytes of a text, counted per UTF-16 unit (a lone surrogate counts three).
qsizetype sdpUtf8Length(const QString& text);
inline constexpr qsizetype kMaxDescriptionLength = 65536;

TransportIdentity transportOf(const std::optional<QString>& sdp);
bool sameTransport(const std::optional<QString>& current, const std::optional<QString>& next);

// `media.offer`: `id` a text of 1 to 64 UTF-16 units and `sdp` one of 1 to 65536.
bool validMediaOffer(const nlohmann::ordered_json& message);
// `media.answer`: `inReplyTo` a text of 1 to 64 units, and either `sdp` a text of 1 to 65536
// units or `error` a text.
bool validMediaAnswer(const nlohmann::ordered_json& message);

// Each media section's kind and direction, as "video sendonly" (a section without a direction
// takes the session's, else "sendrecv").
QStringList mediaLinesOf(const QString& sdp);

} // namespace fv
