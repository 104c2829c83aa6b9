// The HTTP API of the service: one routine for every request, its error type and the two
// service errors that act on the whole client.
#include "link/api_error.h"
#include "link/desk_client.h"
#include "link/json_fields.h"
#include "platform/async.h"
#include "text/text_rules.h"
#include "platform/clock.h"
#include "wire/bounded_json.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace fv {

namespace {

struct MediaType {
    QByteArray type;
    std::optional<QByteArray> charset;
};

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
    if (media.charset) {
        encoding = QStringConverter::encodingForName(media.charset->constData());
        if (!encoding)
            encoding = QStringConverter::Latin1;
    } else if (media.type == "application/json") {
        encoding = QStringConverter::Utf8;
    } else {
        encoding = QStringConverter::Latin1;
    }
    QStringDecoder decoder(*encoding, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(body);
    if (decoder.hasError())
        throw FormatError(QStringLiteral("The answer's bytes are not valid ") + QString::fromLatin1(QStringConverter::nameForEncoding(*encoding)));
    return text;
}

Json parseJsonText(const QString& text)
{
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
    for (char c : value)
        if (c < '0' || c > '9')
            return std::nullopt;
    bool ok = false;
    const int seconds = value.toInt(&ok);
    return ok ? std::optional<int>(seconds) : std::nullopt;
}

} // namespace

QCoro::Task<Json> DeskClient::_api(QString method, QString path, std::optional<Json> body, ApiAuth auth)
{
    DeskClient& hubClient = target();
    HttpRequest request;
    request.method = method.toLatin1();
    request.url = QUrl(hubClient.endpoint + path, QUrl::StrictMode);
    request.headerLimitMs = timings.apiHeaderLimit;
    request.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    const QString key = hubClient.endpointKey();
    if (auth == ApiAuth::device) {
        // The device token belongs to the service that issued it.
        if (!hubClient.token.isEmpty() && hubClient.tokenEndpoint && endpointKeyOf(*hubClient.tokenEndpoint) == key)
            request.headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + hubClient.token.toUtf8()));
    } else if (auth == ApiAuth::account) {
        if (!accountToken.isEmpty() && accountEndpoint && *accountEndpoint == key)
            request.headers.append(qMakePair(QByteArray("Authorization"), "Account " + accountToken.toUtf8()));
    }
    if (body)
        request.body = QByteArray::fromStdString(body->dump());
    if (!request.url.isValid())
        throw ArgumentError(QStringLiteral("The service address is not valid"));

    auto call6 = http->send(std::move(request));
    const HttpAnswer answer = co_await std::move(call6);

    std::optional<Json> decoded;
    try {
        decoded = parseJsonText(decodeBody(answer.body, answer.contentType));
    } catch (const FormatError&) {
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
    if (code == QLatin1String("SIGN_IN_REQUIRED"))
        hubClient._signInRequired();
    else if (code == QLatin1String("DEVICE_BLOCKED"))
        hubClient._blocked(serviceText(error, blockedFallbackText()));
    throw error;
}

QCoro::Task<Json> DeskClient::api(QString method, QString path, std::optional<Json> body)
{
    {
        auto call7 = _api(std::move(method), std::move(path), std::move(body), ApiAuth::device);
        co_return co_await std::move(call7);
    }
}

QString DeskClient::blockedNotice() const
{
    if (_blockedEndpoint && *_blockedEndpoint == endpointKey())
        return _blockedNotice;
    return {};
}

void DeskClient::_blocked(const QString& text)
{
    _blockedNotice = text;
    _blockedEndpoint = endpointKey();
    notice = text;
    linkError.clear();
    cancelTimer(reconnectTimer);
    notifyListeners();
}

void DeskClient::_signInRequired(bool disconnectNow)
{
    const AccountsMode mode = accountsMode();
    if (mode != AccountsMode::optional && mode != AccountsMode::required) {
        _accountsMode = AccountsMode::required;
        accountsModeEndpoint = endpointKey();
        startDetached([](QPointer<DeskClient> self) -> QCoro::Task<void> {
            if (self)
                {
                    auto call8 = self->loadAuthConfig();
                    co_await std::move(call8);
                }
        }(this));
    }
    signInRequired = true;
    signInSkipped = false;
    wol->onSignedOut();
    if (!signingOut)
        signInError = QStringLiteral("Sign in to continue.");
    if (isOnline || isConnecting || socket || reconnectTimer || heldSessionId)
        resumeAfterSignIn = true;
    cancelTimer(reconnectTimer);
    if (!accountToken.isEmpty() || _account)
        startDetached(_forgetAccount());
    notifyListeners();
    if (disconnectNow && isOnline && !isConnecting)
        startDetached(disconnect(QStringLiteral("Offline"), false));
}

QCoro::Task<void> DeskClient::refresh()
{
    if (!isOnline)
        co_return;
    auto call9 = api(QStringLiteral("GET"), QStringLiteral("/v1/address-book"));
    const Json book = co_await std::move(call9);
    addressBookAt = clock->nowMs();
    const int generation = ++historyGeneration;
    auto call10 = api(QStringLiteral("GET"), QStringLiteral("/v1/sessions"));
    const Json history = co_await std::move(call10);
    const auto listOf = [](const Json& answer, std::initializer_list<const char*> keys) {
        if (answer.is_array())
            return answer;
        if (answer.is_object())
            for (const char* key : keys) {
                const auto it = answer.find(key);
                if (it != answer.end())
                    return it->is_array() ? *it : Json::array();
            }
        return Json::array();
    };
    addressBook = listOf(book, {"entries", "devices"});
    sessionHistory = listOf(history, {"sessions"});
    _refusalsFromHistory();
    notifyListeners();
    {
        auto call11 = _confirmForwardedEnds(generation);
        co_await std::move(call11);
    }
    if (hub)
        startDetached([](QPointer<DeskClient> h) -> QCoro::Task<void> {
            if (h)
                {
                    auto call12 = h->refresh();
                    co_await std::move(call12);
                }
        }(hub), reportDetachedFailure(QStringLiteral("Refreshing the hub")));
}

} // namespace fv
