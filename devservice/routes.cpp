// Request intake of the development service: credentials, body decoding, routing and error answers.
#include "service_core.h"

namespace fv::dev {

// Does not return: the exception unwinds to handle, which turns it into an error answer. The
// checks below rely on this and go straight on to use what they have just tested.
void refuse(int status, const char* code, const QString& message, const QString& cause, std::optional<int> retryAfter)
{
    throw Refusal{status, QString::fromLatin1(code), message, cause, retryAfter};
}

HttpAnswer ServiceCore::json(int status, const Json& body)
{
    HttpAnswer answer;
    answer.status = status;
    // A 204 answer carries no body in HTTP, so whatever was passed is ignored.
    if (status != 204)
        answer.body = dumpJson(body);
    return answer;
}

HttpAnswer ServiceCore::errorAnswer(const Refusal& refusal)
{
    Json error = Json::object();
    error["code"] = jsonString(refusal.code);
    error["message"] = jsonString(refusal.message);
    if (!refusal.cause.isEmpty())
        error["cause"] = jsonString(refusal.cause);
    // Extra members are merged last, so one named "code", "message" or "cause" replaces the value
    // set above.
    if (refusal.extra.is_object())
        for (const auto& [key, value] : refusal.extra.items())
            error[key] = value;
    HttpAnswer answer = json(refusal.status, Json{{"error", error}});
    if (refusal.retryAfter)
        answer.headers.append({"Retry-After", QByteArray::number(*refusal.retryAfter)});
    return answer;
}

// Refuses nothing; it only reports what the header says, and the require methods decide later.
// This lets public routes answer callers with a stale token, and lets handle record who asked even
// when the request is then refused.
Caller ServiceCore::identify(const HttpRequest& request) const
{
    Caller caller;
    const QByteArray header = request.header("authorization").trimmed();
    if (header.isEmpty())
        return caller;
    const qsizetype space = header.indexOf(' ');
    const QByteArray scheme = space < 0 ? header : header.left(space);
    const QString credential = space < 0 ? QString() : QString::fromUtf8(header.mid(space + 1).trimmed());
    // Set before the scheme is looked at, so "Bearer" without a token, or a scheme other than the
    // two below, stays "unknown".
    caller.credential = QStringLiteral("unknown");
    if (credential.isEmpty())
        return caller;
    // Tokens are looked up by digest, so both token maps must be filled with keys made by the same
    // function.
    const QByteArray digest = secretDigest(credential);
    caller.tokenDigest = digest;
    if (scheme.compare("Bearer", Qt::CaseInsensitive) == 0) {
        caller.credential = QStringLiteral("device");
        // An unrecognized token still counts as a "device" credential but leaves the id empty.
        // That is why requireDevice tests both.
        caller.deviceId = deviceByToken.value(digest);
    } else if (scheme.compare("Account", Qt::CaseInsensitive) == 0) {
        caller.credential = QStringLiteral("account");
        caller.accountId = accountByToken.value(digest);
    }
    return caller;
}

// The order of the checks decides the answer: an unknown token gives 401, a blocked desk 403, and
// only then does a missing account give 401 where accounts are required. A blocked desk without an
// account is thus told that it is blocked.
const Device& ServiceCore::requireDevice(const Caller& caller) const
{
    if (caller.credential != QLatin1String("device") || caller.deviceId.isEmpty())
        refuse(401, "DEVICE_UNKNOWN", QStringLiteral("This desk is not known to the service. Register it again."));
    // Relies on deviceByToken naming only desks that are still in devices. Removing a desk must
    // remove its tokens too, or this lookup fails and the caller gets a 500.
    const Device& device = devices.at(caller.deviceId);
    if (device.blocked)
        refuse(403, "DEVICE_BLOCKED", QStringLiteral("This desk is blocked."));
    if (opt.accounts == AccountsMode::Required && device.accountId.isEmpty())
        refuse(401, "SIGN_IN_REQUIRED", QStringLiteral("Sign in to continue."));
    return device;
}

// The first call is made only for its refusals; the second lookup is needed because that method
// hands out a const reference.
Device& ServiceCore::requireDeviceMutable(const Caller& caller)
{
    requireDevice(caller);
    return devices.at(caller.deviceId);
}

Account& ServiceCore::requireAccount(const Caller& caller)
{
    if (caller.credential != QLatin1String("account") || caller.accountId.isEmpty())
        refuse(401, "SIGN_IN_REQUIRED", QStringLiteral("Sign in to continue."));
    return accounts.at(caller.accountId);
}

// Turns refusals and standard exceptions from decoding or routing into answers, so the handlers
// can simply throw. The caller's details are recorded before the try block and are therefore there
// for failed requests too.
HttpAnswer ServiceCore::handle(const HttpRequest& request, RecordedRequest& record)
{
    const Caller caller = identify(request);
    record.method = QString::fromLatin1(request.method);
    record.path = request.path;
    record.query = request.query.toString(QUrl::FullyDecoded);
    record.credential = caller.credential;
    record.deviceId = caller.deviceId;
    record.accountId = caller.accountId;
    record.contentType = request.header("content-type");

    try {
        Json body = nullptr;
        if (!request.body.isEmpty()) {
            // Only JSON is taken: a browser cannot send it to another site without asking first.
            const QByteArray mediaType = record.contentType.split(';').value(0).trimmed().toLower();
            if (mediaType != "application/json")
                refuse(415, "INVALID_REQUEST", QStringLiteral("Send the body as application/json."),
                       QStringLiteral("content_type"));
            auto parsed = parseJson(request.body);
            if (!parsed)
                refuse(400, "INVALID_REQUEST", QStringLiteral("The request body is not valid JSON."),
                       QStringLiteral("malformed_json"));
            body = std::move(*parsed);
        }
        // Reached only once the body has parsed, so a body refused above is not stored here.
        record.body = body;
        return route(request, body, caller);
    } catch (const Refusal& refusal) {
        return errorAnswer(refusal);
    } catch (const std::exception&) {
        // The exception's own text is left out of the answer; the client sees only a general
        // message.
        return errorAnswer(Refusal{500,
                                   QStringLiteral("INTERNAL"),
                                   QStringLiteral("The service failed to answer this request."),
                                   {},
                                   std::nullopt});
    }
}

namespace {

// Marked noreturn so that route may end in this call without returning an answer.
[[noreturn]] void noRoute()
{
    refuse(404, "NOT_FOUND", QStringLiteral("There is nothing at this address."), QStringLiteral("unknown_path"));
}

[[noreturn]] void wrongMethod()
{
    refuse(405, "METHOD_NOT_ALLOWED", QStringLiteral("This address does not take that method."));
}

} // namespace

HttpAnswer ServiceCore::route(const HttpRequest& request, const Json& body, const Caller& caller)
{
    const QStringList& s = request.segments;
    const QByteArray& m = request.method;
    // Matches the whole path: the segment counts must be equal, and "*" stands for exactly one
    // segment of any text. For /v1/sessions/ab/end the pattern {"v1", "sessions", "*", "end"}
    // matches, and s[2] is then "ab". The count test comes first because it keeps s[i] within the
    // list.
    auto is = [&](std::initializer_list<const char*> parts) {
        if (qsizetype(parts.size()) != s.size())
            return false;
        qsizetype i = 0;
        for (const char* part : parts) {
            if (part[0] != '*' && s[i] != QLatin1String(part))
                return false;
            ++i;
        }
        return true;
    };

    if (!s.isEmpty() && s[0] == QLatin1String("_test")) {
        // Tested before the method, so with the controls off these paths give the same 404 as an
        // unknown address, whatever the method.
        if (!opt.testControls)
            noRoute();
        if (m != "POST" && m != "GET")
            wrongMethod();
        return testControl(request, body);
    }
    if (s.isEmpty() || s[0] != QLatin1String("v1"))
        noRoute();

    // From here on the path is matched first and the method second, so a known path with the wrong
    // method gives 405 and only an unknown path falls through to the 404 at the end.
    if (is({"v1", "devices", "register"})) {
        if (m != "POST")
            wrongMethod();
        return registerDevice(request, body, caller);
    }
    if (is({"v1", "devices", "me", "presence"})) {
        if (m != "GET" && m != "PUT")
            wrongMethod();
        return presence(request, body, caller);
    }
    if (is({"v1", "devices", "me", "missed"})) {
        if (m != "DELETE")
            wrongMethod();
        return missed(request, caller);
    }
    if (is({"v1", "devices", "me", "wol"}) || is({"v1", "devices", "me", "wol", "report"})) {
        // DELETE is taken only on the four-segment path; the longer one ending in "report" takes
        // POST alone.
        if (m != "POST" && !(m == "DELETE" && s.size() == 4))
            wrongMethod();
        return wol(request, body, caller);
    }
    if (is({"v1", "wake"}) || is({"v1", "wake", "*"})) {
        // The segment count tells the two paths apart: POST without an id, GET with one.
        if ((s.size() == 2 && m != "POST") || (s.size() == 3 && m != "GET"))
            wrongMethod();
        return wake(request, body, caller);
    }
    if (is({"v1", "address-book"}) || is({"v1", "address-book", "*"})) {
        if (s.size() == 2 && m != "GET" && m != "POST")
            wrongMethod();
        if (s.size() == 3 && m != "PATCH" && m != "DELETE")
            wrongMethod();
        return addressBook(request, body, caller);
    }
    if (is({"v1", "auth", "config"})) {
        if (m != "GET")
            wrongMethod();
        return authConfig();
    }
    if (is({"v1", "auth", "email", "start"})) {
        if (m != "POST")
            wrongMethod();
        return emailStart(body);
    }
    if (is({"v1", "auth", "email", "verify"})) {
        if (m != "POST")
            wrongMethod();
        return emailVerify(body);
    }
    if (is({"v1", "auth", "two-step", "verify"})) {
        if (m != "POST")
            wrongMethod();
        return twoStepVerify(body);
    }
    if (is({"v1", "auth", "me"})) {
        if (m != "GET")
            wrongMethod();
        return me(caller);
    }
    if (is({"v1", "auth", "sign-out"})) {
        if (m != "POST")
            wrongMethod();
        return signOut(body, caller);
    }
    if (is({"v1", "account", "deletion-code"})) {
        if (m != "POST")
            wrongMethod();
        return deletionCode(caller);
    }
    if (is({"v1", "account"})) {
        if (m != "DELETE")
            wrongMethod();
        return deleteAccount(body, caller);
    }
    if (is({"v1", "sessions"})) {
        if (m == "POST")
            return createSession(body, caller);
        if (m == "GET")
            return history(caller);
        wrongMethod();
    }
    // The session id is passed on as it stood in the path; nothing here checks that such a session
    // exists.
    if (is({"v1", "sessions", "*", "consent"})) {
        if (m != "POST")
            wrongMethod();
        return consent(s[2], body, caller);
    }
    if (is({"v1", "sessions", "*", "permissions"})) {
        if (m != "POST")
            wrongMethod();
        return permissions(s[2], body, caller);
    }
    if (is({"v1", "sessions", "*", "end"})) {
        if (m != "POST")
            wrongMethod();
        return endSession(s[2], body, caller);
    }
    if (is({"v1", "ice-servers"})) {
        if (m != "GET")
            wrongMethod();
        return iceServers(request, caller);
    }
    if (is({"v1", "releases", "latest"})) {
        if (m != "GET")
            wrongMethod();
        return latestRelease(request);
    }
    // An ordinary request to this path, with any method, gets a 400 with its own cause, which
    // tells the client that the address is right but the protocol is not.
    if (is({"v1", "signaling"}))
        refuse(400, "INVALID_REQUEST", QStringLiteral("Open the signaling link as a WebSocket."),
               QStringLiteral("websocket_required"));
    noRoute();
}

} // namespace fv::dev
