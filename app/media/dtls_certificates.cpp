/*
 * Reduces certificates and SDP text to one comparable fingerprint form and links them into a
 * statistics report. Both fingerprint functions return upper-case, colon-separated hex, so their
 * results can be compared as plain strings. addCertificateReports hashes both ends of each
 * transport through pemFingerprint, appends the certificate entries, then points the transport
 * entries at them by id. An absent or unreadable certificate leaves its link out and does not fail
 * the report.
 */
#include "media/dtls_certificates.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QStringList>
#include <set>

namespace fv {

namespace {

// White space of the product's rules (the JavaScript \s class, with NBSP and U+FEFF).
bool blank(char16_t c)
{
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// QString::trimmed would not do here: it keeps U+FEFF, which blank() strips.
QString trimmed(const QString& line)
{
    qsizetype begin = 0;
    qsizetype end = line.size();
    while (begin < end && blank(line.at(begin).unicode()))
        ++begin;
    while (end > begin && blank(line.at(end - 1).unicode()))
        --end;
    return line.mid(begin, end - begin);
}

QString colonHex(const QByteArray& digest)
{
    QStringList pairs;
    // Hex is made one byte at a time so that a leading zero survives: 0x0A becomes "0A".
    for (char byte : digest)
        pairs << QString::fromLatin1(QByteArray(1, byte).toHex().toUpper());
    return pairs.join(QLatin1Char(':'));
}

} // namespace

std::optional<QString> sdpFingerprint(const std::optional<QString>& sdp)
{
    if (!sdp)
        return std::nullopt;
    // CRLF comes first in the alternation, so it counts as one break, not two.
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    // One pair plus 31 colon-led pairs makes exactly 32 bytes. The option also admits "SHA-256"
    // and lower-case digits.
    static const QRegularExpression form(
        QStringLiteral("^a=fingerprint:sha-256 +([0-9A-Fa-f]{2}(?::[0-9A-Fa-f]{2}){31})$"),
        QRegularExpression::CaseInsensitiveOption);
    std::optional<QString> found;
    for (const QString& raw : sdp->split(breaks)) {
        const QString line = trimmed(raw);
        // This looser test picks the lines that the strict form must then accept. A fingerprint
        // line that fails it voids the whole SDP: a valid sha-256 line beside a sha-1 line still
        // gives none.
        if (!line.toLower().startsWith(QLatin1String("a=fingerprint:")))
            continue;
        const auto match = form.match(line);
        if (!match.hasMatch())
            return std::nullopt;
        const QString value = match.captured(1).toUpper();
        // Repeats are fine while they agree. Upper-casing came first, so "ab" and "AB" do not
        // count as a difference.
        if (found && *found != value)
            return std::nullopt;
        found = value;
    }
    return found;
}

std::optional<QString> pemFingerprint(const QString& pem)
{
    static const QString begin = QStringLiteral("-----BEGIN CERTIFICATE-----");
    static const QString end = QStringLiteral("-----END CERTIFICATE-----");
    const qsizetype from = pem.indexOf(begin);
    if (from < 0)
        return std::nullopt;
    // The search starts behind the BEGIN marker, so an END standing before it is not paired with
    // it.
    const qsizetype to = pem.indexOf(end, from + begin.size());
    if (to < 0)
        return std::nullopt;
    // The strict decoding below rejects white space, so the line wrapping of PEM has to go first.
    // Any other foreign character still makes the result none.
    QByteArray body = pem.mid(from + begin.size(), to - from - begin.size()).toLatin1();
    body.replace('\r', "").replace('\n', "").replace(' ', "").replace('\t', "");
    auto der = QByteArray::fromBase64Encoding(body, QByteArray::AbortOnBase64DecodingErrors);
    if (!der || der.decoded.isEmpty())
        return std::nullopt;
    return colonHex(QCryptographicHash::hash(der.decoded, QCryptographicHash::Sha256));
}

void addCertificateReports(RtcStatsReport& report, const std::vector<DtlsCertificates>& transports, double timestamp)
{
    // A certificate shared by several transports is appended once, but each of them still gets its
    // id.
    std::set<QString> added;
    const auto certificateId = [&](const QString& pem) -> std::optional<std::string> {
        const auto fingerprint = pemFingerprint(pem);
        if (!fingerprint)
            return std::nullopt;
        // The id derives from the certificate's content, so the same certificate has the same id
        // in every report.
        const QString id = QStringLiteral("certificate-") + QString(*fingerprint).remove(QLatin1Char(':'));
        if (added.insert(id).second)
            report.stats.push_back({{"id", id.toStdString()},
                                    {"type", "certificate"},
                                    {"timestamp", timestamp},
                                    {"fingerprint", fingerprint->toStdString()},
                                    {"fingerprintAlgorithm", "sha-256"}});
        return id.toStdString();
    };
    struct Named {
        QString name;
        std::optional<std::string> local;
        std::optional<std::string> remote;
    };
    std::vector<Named> named;
    for (const auto& transport : transports)
        named.push_back(
            Named{transport.transportName, certificateId(transport.localPem), certificateId(transport.remotePem)});
    if (named.empty())
        return;
    std::vector<bool> used(named.size(), false);
    // Entries are changed in place and nothing is appended inside this loop, because growing the
    // vector would invalidate its iterators. The object test comes first because value() throws on
    // other JSON types.
    for (auto& entry : report.stats) {
        if (!entry.is_object() || entry.value("type", std::string()) != "transport")
            continue;
        const QString id = QString::fromStdString(entry.value("id", std::string()));
        std::optional<std::size_t> match;
        // A single transport matches whatever the id is. Otherwise the "_" before the name
        // matters: an id ending in "_11" does not match a transport named "1".
        if (named.size() == 1)
            match = 0;
        for (std::size_t i = 0; i < named.size(); ++i)
            if (!named[i].name.isEmpty() && id.endsWith(QLatin1Char('_') + named[i].name))
                match = i;
        if (!match)
            continue;
        used[*match] = true;
        if (named[*match].local)
            entry["localCertificateId"] = *named[*match].local;
        if (named[*match].remote)
            entry["remoteCertificateId"] = *named[*match].remote;
    }
    // webrtcbin reports a transport only beside RTP streams: a connection that carries data
    // channels alone gets its transport here.
    for (std::size_t i = 0; i < named.size(); ++i) {
        // Skips transports already linked above and those with neither certificate known.
        if (used[i] || (!named[i].local && !named[i].remote))
            continue;
        nlohmann::json transport{{"id", QString(QStringLiteral("transport-") + named[i].name).toStdString()},
                                 {"type", "transport"},
                                 {"timestamp", timestamp}};
        if (named[i].local)
            transport["localCertificateId"] = *named[i].local;
        if (named[i].remote)
            transport["remoteCertificateId"] = *named[i].remote;
        report.stats.push_back(std::move(transport));
    }
}

} // namespace fv
