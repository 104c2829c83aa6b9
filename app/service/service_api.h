#pragma once
// The HTTP API of the service: one routine that signs, sends and reads every request, and the
// typed calls of the link, the registration and the accounts. An answer is read where it
// arrives: a malformed one becomes a clear error there and never reaches the state that keeps it.
//
// A credential goes only to the endpoint that issued it: the routine compares the endpoint a
// credential belongs to with the endpoint the request goes to before it signs.
#include "service/http_transport.h"

#include <nlohmann/json.hpp>

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace fv {

class Clock;
struct LinkTimings;

enum class ApiAuth { device, account, none };

// The endpoint with every trailing "/" removed.
QString endpointKeyOf(const QString& endpoint);

// A token and the endpoint (key) that issued it.
struct ApiCredential {
    QString token;
    QString endpointKey;
};

// What the API asks of the desk it works for.
class ApiDesk {
public:
    virtual ~ApiDesk() = default;
    // The service's address as the desk has it set.
    virtual QString apiEndpoint() const = 0;
    virtual std::optional<ApiCredential> deviceCredential() const = 0;
    virtual std::optional<ApiCredential> accountCredential() const = 0;
    // The service answered SIGN_IN_REQUIRED, or DEVICE_BLOCKED with the text to show; each is
    // told before the call throws.
    virtual void serviceWantsSignIn() = 0;
    virtual void serviceBlockedDesk(const QString& text) = 0;
};

enum class AccountsMode { unknown, off, optional, required };

// The service's account configuration (`GET /v1/auth/config`).
struct AuthConfig {
    AccountsMode accountsMode = AccountsMode::off;
    int codeLength = 6;
    int codeTTLSeconds = 600;
    nlohmann::ordered_json announcement; // the `announcement` member as it came (null when none)
};
// Unknown or malformed members keep their defaults.
AuthConfig parseAuthConfig(const nlohmann::ordered_json& value);

// What `POST /v1/devices/register` sends.
struct RegisterRequest {
    QString name;
    QString platform;
    QStringList capabilities;
    std::optional<QString> deviceId;
    std::optional<QString> token;
    // Sent when set: true to offer unattended access, false to withdraw an earlier offer.
    std::optional<bool> unattended;
    nlohmann::ordered_json toJson() const;
};

// What a registration answers. Each member that is present is a string within its limits
// (else the whole answer is refused); a first registration needs all three (`complete`).
struct Registration {
    std::optional<QString> deviceId;
    std::optional<QString> publicId;
    std::optional<QString> token;
    bool complete() const { return deviceId && publicId && token; }
    bool operator==(const Registration&) const = default;
};
// Throws FormatError "The service returned an unreadable registration" for anything else.
Registration parseRegistration(const nlohmann::ordered_json& value);

class ServiceApi {
public:
    // `timings` belong to the owner and outlive the API.
    ServiceApi(ApiDesk& desk, std::shared_ptr<HttpTransport> http, Clock& clock, const LinkTimings& timings);

    QString endpoint() const { return m_desk.apiEndpoint(); }
    QString endpointKey() const { return endpointKeyOf(m_desk.apiEndpoint()); }

    // One request to the endpoint, signed as `auth` says. Answers the decoded body of a 2xx
    // answer; throws ApiError for any other status and for an unreadable 2xx answer.
    QCoro::Task<nlohmann::ordered_json> call(QString method, QString path,
                                             std::optional<nlohmann::ordered_json> body = std::nullopt,
                                             ApiAuth auth = ApiAuth::device);

    // ---- Typed calls
    QCoro::Task<Registration> registerDevice(RegisterRequest request, ApiAuth auth);
    // The configuration; a service that has none (any failure a reconnect would not mend)
    // answers the defaults. Retryable failures are thrown.
    QCoro::Task<AuthConfig> authConfig();
    // Withdraws the wake-on-LAN target of the device that `deviceToken` belongs to, which the
    // current endpoint issued. Never throws: whether it was deleted or not, nothing follows.
    QCoro::Task<void> deleteWol(QString deviceToken);

private:
    ApiDesk& m_desk;
    std::shared_ptr<HttpTransport> m_http;
    Clock& m_clock;
    const LinkTimings& m_timings;
};

} // namespace fv
