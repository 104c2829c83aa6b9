/*
 * Calls the service's HTTP API: it builds a request with the right credential, sends it through
 * the transport and turns the answer into JSON or an exception. Most of the work is in call(),
 * which decodes the body by its charset, parses it and raises ApiError for each status from 300
 * up. registerDevice and authConfig go through call() and then check the members they need.
 * deleteWol talks to the transport itself and drops every result. Two error codes are also
 * reported to the desk object before the exception leaves.
 */
#include "service/service_api.h"

#include "platform/async.h"
#include "platform/clock.h"
#include "platform/json_fields.h"
#include "service/api_error.h"
#include "service/client_timings.h"
#include "service/link_timing.h"
#include "service/service_credentials.h"
#include "text/text_rules.h"
#include "wire/bounded_json.h"

#include <QStringDecoder>
#include <limits>

namespace fv {

using Json = nlohmann::ordered_json;

// Spellings of one endpoint that differ only in trailing slashes get the same key, so a stored
// credential still matches.
QString endpointKeyOf(const QString& endpoint)
{
    QString key = endpoint;
    while (key.endsWith(QLatin1Char('/')))
        key.chop(1);
    return key;
}

AuthConfig parseAuthConfig(const Json& value)
{
    // Anything but a map is read as an empty one. Each member is then judged alone: a missing or
    // unfit one leaves its default in place and does not spoil the others.
    const Json object = value.is_object() ? value : Json::object();
    AuthConfig config;
    config.announcement = object.value("announcement", Json());
    const auto accounts = object.find("accounts");
    if (accounts != object.end() && accounts->is_string()) {
        if (accounts->get<std::string>() == "optional")
            config.accountsMode = AccountsMode::optional;
        else if (accounts->get<std::string>() == "required")
            config.accountsMode = AccountsMode::required;
    }
    const auto whole = [&](const char* key) -> std::optional<std::int64_t> {
        const auto it = object.find(key);
        return it == object.end() ? std::nullopt : wholeNumber(*it);
    };
    if (const auto length = whole("codeLength"); length && *length >= 4 && *length <= 12)
        config.codeLength = int(*length);
    // The upper bound keeps the cast to int from changing the value.
    if (const auto ttl = whole("codeTTLSeconds"); ttl && *ttl >= 1 && *ttl <= std::numeric_limits<int>::max())
        config.codeTTLSeconds = int(*ttl);
    return config;
}

// Optional members that are unset are left out altogether, not written as null, so the service can
// tell "not given" from a value.
Json RegisterRequest::toJson() const
{
    Json body = Json::object();
    body["name"] = name.toStdString();
    body["platform"] = platform.toStdString();
    body["capabilities"] = jsonTexts(capabilities);
    if (deviceId)
        body["deviceId"] = deviceId->toStdString();
    if (token)
        body["token"] = token->toStdString();
    if (unattended)
        body["unattended"] = *unattended;
    return body;
}

Registration parseRegistration(const Json& value)
{
    // Stricter than parseAuthConfig: one unfit member rejects the whole registration, so no
    // half-read identity reaches the caller.
    const auto refuse = [] { return FormatError(QStringLiteral("The service returned an unreadable registration")); };
    if (!value.is_object())
        throw refuse();
    // A member that is there must be a text within its limits; one that is not there stays unset.
    const auto member = [&](const char* key, bool (*valid)(const QString&)) -> std::optional<QString> {
        const auto it = value.find(key);
        if (it == value.end())
            return std::nullopt;
        // textAt gives none for a member it cannot read as text, and since the key is known to
        // exist here, that is an error and not an absence.
        const auto text = textAt(value, key);
        if (!text || !valid(*text))
            throw refuse();
        return text;
    };
    Registration out;
    out.deviceId = member("deviceId", validServiceId);
    out.publicId = member("publicId", validIssuedDeskId);
    out.token = member("token", validServiceToken);
    return out;
}

namespace {

struct MediaType {
    QByteArray type;
    std::optional<QByteArray> charset;
};

// Splits a Content-Type into the type and its charset parameter: `Application/JSON;
// Charset="UTF-8"` gives application/json and UTF-8. Type and parameter name are lowercased for
// comparison, the charset value is not. If several charsets are given, the last one wins.
MediaType parseContentType(const QByteArray& header)
{
    MediaType out;
    const QList<QByteArray> parts = header.split(';');
    out.type = parts.value(0).trimmed().toLower();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts[i].trimmed();
        const qsizetype eq = part.indexOf('=');
        if (eq < 0 || part.left(eq).trimmed().toLower() != "charset")
            continue;
        QByteArray value = part.mid(eq + 1).trimmed();
        // The length check keeps a single quote character, which both starts and ends with itself,
        // from being treated as a quoted pair.
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        out.charset = value;
    }
    return out;
}

// The answer's bytes as text by the charset of its Content-Type. Throws FormatError for bytes
// that are malformed in that charset.
QString decodeBody(const QByteArray& body, const QByteArray& contentType)
{
    const MediaType media = parseContentType(contentType);
    std::optional<QStringConverter::Encoding> encoding;
    // A named charset takes precedence over the type. One that Qt does not know is read as
    // Latin-1, where every byte has a character; JSON without a charset is UTF-8, and any other
    // type Latin-1.
    if (media.charset) {
        encoding = QStringConverter::encodingForName(media.charset->constData());
        if (!encoding)
            encoding = QStringConverter::Latin1;
    } else if (media.type == "application/json") {
        encoding = QStringConverter::Utf8;
    } else {
        encoding = QStringConverter::Latin1;
    }
    // Stateless because the whole body is decoded in one go: a character cut off at the end counts
    // as an error instead of waiting for more bytes.
    QStringDecoder decoder(*encoding, QStringConverter::Flag::Stateless);
    // decode() only returns a proxy, and the conversion runs when it is turned into a QString.
    // Keep the explicit type, and ask hasError() afterwards, or errors go unnoticed.
    QString text = decoder.decode(body);
    if (decoder.hasError())
        throw FormatError(QStringLiteral("The answer's bytes are not valid ")
                          + QString::fromLatin1(QStringConverter::nameForEncoding(*encoding)));
    return text;
}

Json parseJsonText(const QString& text)
{
    // An answer without a body, such as a 204, counts as an empty map, so callers that expect no
    // content do not fail.
    if (text.isEmpty())
        return Json::object();
    std::optional<Json> value = wire::parseBoundedJson<Json>(text.toStdString());
    if (!value)
        throw FormatError(unreadableAnswerText());
    return std::move(*value);
}

std::optional<int> parseRetryAfter(const std::optional<QByteArray>& header)
{
    if (!header)
        return std::nullopt;
    const QByteArray value = header->trimmed();
    if (value.isEmpty())
        return std::nullopt;
    // Only the form in plain seconds is understood. The date form, which the header may also have,
    // and signed numbers give none.
    for (char c : value)
        if (c < '0' || c > '9')
            return std::nullopt;
    bool ok = false;
    const int seconds = value.toInt(&ok);
    // Digits alone can still be too large: 99999999999 does not fit an int and gives none, not a
    // wrong delay.
    return ok ? std::optional<int>(seconds) : std::nullopt;
}

// The credential when the endpoint `key` issued it.
std::optional<QString> issuedBy(const std::optional<ApiCredential>& credential, const QString& key)
{
    // Binds a token to the endpoint that issued it. After a change of endpoint the old token no
    // longer matches and is not sent to the new service.
    if (!credential || credential->token.isEmpty() || endpointKeyOf(credential->endpointKey) != key)
        return std::nullopt;
    return credential->token;
}

} // namespace

ServiceApi::ServiceApi(ApiDesk& desk, std::shared_ptr<HttpTransport> http, Clock& clock, const LinkTimings& timings)
    : m_desk(desk), m_http(std::move(http)), m_clock(clock), m_timings(timings)
{
}

// The parameters are taken by value because the coroutine is suspended while the request runs, and
// references to a caller's temporaries could be gone by then. Throws ArgumentError before anything
// is sent, ApiError for a bad status or an unreadable success, and lets the transport's exceptions
// through.
QCoro::Task<Json> ServiceApi::call(QString method, QString path, std::optional<Json> body, ApiAuth auth)
{
    // Read once, so that the URL and the key for choosing the credential come from the same
    // endpoint even if the setting changes during the call.
    const QString endpoint = m_desk.apiEndpoint();
    HttpRequest request;
    request.method = method.toLatin1();
    // The parts are simply joined, so `path` has to begin with "/" and the endpoint should not end
    // with one.
    request.url = QUrl(endpoint + path, QUrl::StrictMode);
    request.headerLimitMs = m_timings.apiHeaderLimit;
    request.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    const QString key = endpointKeyOf(endpoint);
    // When no credential fits, the request still goes out, only without the header; it is then up
    // to the service to refuse it.
    if (auth == ApiAuth::device) {
        if (const auto token = issuedBy(m_desk.deviceCredential(), key))
            request.headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + token->toUtf8()));
    } else if (auth == ApiAuth::account) {
        if (const auto token = issuedBy(m_desk.accountCredential(), key))
            request.headers.append(qMakePair(QByteArray("Authorization"), "Account " + token->toUtf8()));
    }
    if (body)
        request.body = QByteArray::fromStdString(body->dump());
    if (!request.url.isValid())
        throw ArgumentError(QStringLiteral("The service address is not valid"));

    auto sending = m_http->send(std::move(request));
    const HttpAnswer answer = co_await std::move(sending);

    std::optional<Json> decoded;
    try {
        decoded = parseJsonText(decodeBody(answer.body, answer.contentType));
    } catch (const FormatError&) {
        // An unreadable body is fatal only for a success, where its content is the result. For an
        // error the status matters more: `decoded` stays empty and the ApiError below is raised
        // without details.
        if (answer.status < 300)
            throw ApiError(answer.status, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                           unreadableAnswerText());
    }
    // A redirect is never followed (it could carry the credential elsewhere) and never
    // counts as success.
    if (answer.status < 300)
        co_return std::move(*decoded);

    std::optional<QString> code;
    std::optional<QString> cause;
    // The text for answers without a message of their own: status 503 gives "Request failed
    // (503)".
    QString message = QStringLiteral("Request failed (") + QString::number(answer.status) + QLatin1Char(')');
    if (decoded && decoded->is_object()) {
        const auto it = decoded->find("error");
        if (it != decoded->end() && it->is_object()) {
            code = textAt(*it, "code");
            cause = textAt(*it, "cause");
            const auto m = it->find("message");
            if (m != it->end())
                message = jsonText(*m);
        }
    }
    ApiError error(answer.status, code, decoded, parseRetryAfter(answer.retryAfter), cause, message);
    // The desk is told before the throw, so it learns of these two conditions whatever the caller
    // does with the exception. An unset code equals neither text.
    if (code == QLatin1String("SIGN_IN_REQUIRED"))
        m_desk.serviceWantsSignIn();
    else if (code == QLatin1String("DEVICE_BLOCKED"))
        m_desk.serviceBlockedDesk(serviceText(error, blockedFallbackText()));
    throw error;
}

QCoro::Task<Registration> ServiceApi::registerDevice(RegisterRequest registration, ApiAuth auth)
{
    auto posting = call(QStringLiteral("POST"), QStringLiteral("/v1/devices/register"), registration.toJson(), auth);
    const Json answer = co_await std::move(posting);
    // An unfit answer raises FormatError here, although the service answered with success; callers
    // have to expect it beside ApiError.
    co_return parseRegistration(answer);
}

QCoro::Task<AuthConfig> ServiceApi::authConfig()
{
    Json body;
    try {
        auto asking = call(QStringLiteral("GET"), QStringLiteral("/v1/auth/config"), std::nullopt, ApiAuth::none);
        body = co_await std::move(asking);
    } catch (const ApiError& error) {
        // Errors that may pass on a retry go to the caller. Any other ApiError means this service
        // offers no usable configuration, and the null body makes parseAuthConfig return the
        // defaults.
        if (retryableConnectError(std::make_exception_ptr(error)))
            throw;
        body = Json();
    }
    co_return parseAuthConfig(body);
}

// A best-effort request: the task completes without an exception whether the deletion worked, was
// refused or never reached the service. As it does not use call(), its answer never triggers the
// sign-in or blocked notices.
QCoro::Task<void> ServiceApi::deleteWol(QString deviceToken)
{
    try {
        HttpRequest request;
        request.method = "DELETE";
        request.url = QUrl(m_desk.apiEndpoint() + QStringLiteral("/v1/devices/me/wol"));
        request.headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + deviceToken.toUtf8()));
        request.headerLimitMs = m_timings.wolDeleteLimit;
        // The header limit stops counting once the status has arrived, so the outer timeout with
        // the same length is needed to bound the reading of the body too.
        auto deleting = withTimeout(m_http->send(std::move(request)), m_timings.wolDeleteLimit, m_clock);
        const HttpAnswer answer = co_await std::move(deleting);
        Q_UNUSED(answer); // a status of 400 or more counts as "Not deleted"; either way nothing follows
    } catch (...) {
    }
}

} // namespace fv
