// The test controls over HTTP, served only when the program runs with --test-controls:
// POST /_test/<action> with a JSON body, mapped onto the same hooks the in-process API offers.
#include "service_core.h"

#include <QTimer>

namespace fv::dev {

namespace {

// Builds a planned answer in which absent members keep their defaults, with status 503. The body
// must be a JSON object. A status, delay or flag of the wrong type throws, which testControl turns
// into a 400.
PlannedAnswer plannedFrom(const Json& body)
{
    PlannedAnswer plan;
    plan.status = body.value("status", 503);
    plan.code = stringMember(body, "code").value_or(plan.code);
    plan.cause = stringMember(body, "cause").value_or(QString());
    plan.message = stringMember(body, "message").value_or(plan.message);
    // Unlike the status, a retryAfter that is not a whole number is ignored instead of refused.
    if (body.contains("retryAfter") && body["retryAfter"].is_number_integer())
        plan.retryAfter = body["retryAfter"].get<int>();
    // An unrecognised kind is treated like "error" and leaves the default body in place.
    const QString kind = stringMember(body, "body").value_or(QStringLiteral("error"));
    if (kind == QLatin1String("malformed"))
        plan.body = PlannedAnswer::Body::MalformedJson;
    else if (kind == QLatin1String("html"))
        plan.body = PlannedAnswer::Body::Html;
    else if (kind == QLatin1String("empty"))
        plan.body = PlannedAnswer::Body::Empty;
    plan.delayMs = body.value("delayMs", 0);
    plan.hold = body.value("hold", false);
    plan.reset = body.value("reset", false);
    plan.handle = body.value("handle", false);
    return plan;
}

} // namespace

// Runs the control named in the path. Each matching branch returns or refuses, so reaching the end
// means the name is unknown. Most branches hand over to the DevService hook that does the work.
HttpAnswer ServiceCore::testControl(const HttpRequest& request, const Json& rawBody)
{
    // Anything but an object counts as an empty one, because value() throws on other types.
    const Json body = rawBody.is_object() ? rawBody : Json::object();
    // For /_test/plan this is "plan". A path without an action gives an empty string, which
    // matches no branch and ends in the 404.
    const QString action = request.segments.value(1);
    const QString deviceId = stringMember(body, "deviceId").value_or(QString());
    // Turns a hook's result into an answer: false becomes a 404. Hooks that report no result are
    // followed by done(true).
    auto done = [](bool ok) {
        if (!ok)
            refuse(404, "NOT_FOUND", QStringLiteral("No such desk or session."));
        return json(200, Json{{"ok", true}});
    };
    try {
        if (action == QLatin1String("state")) {
            Json list = Json::array();
            // Desks come in the order of their ids, as the map sorts them; sessions follow from
            // oldest to newest.
            for (const auto& [id, device] : devices)
                list.push_back(deviceJson(device));
            Json sessionList = Json::array();
            for (const QString& id : sessionOrder)
                sessionList.push_back(sessionJson(sessions.at(id)));
            return json(200, Json{{"devices", list}, {"sessions", sessionList}});
        }
        // Lets a test over HTTP finish an e-mail sign-in without a real mailbox. Reading does not
        // empty the list.
        if (action == QLatin1String("codes")) {
            Json list = Json::array();
            for (const MailedCode& mail : mailbox)
                list.push_back(Json{{"email", jsonString(mail.email)},
                                    {"purpose", jsonString(mail.purpose)},
                                    {"challengeId", jsonString(mail.challengeId)},
                                    {"code", jsonString(mail.code)}});
            return json(200, Json{{"codes", list}});
        }
        // A summary only: request bodies and frame payloads are left out.
        if (action == QLatin1String("records")) {
            Json list = Json::array();
            for (const RecordedRequest& r : records.requests())
                list.push_back(Json{{"method", jsonString(r.method)},
                                    {"path", jsonString(r.path)},
                                    {"credential", jsonString(r.credential)},
                                    {"status", r.status}});
            Json frameList = Json::array();
            // Text that could not be parsed was recorded as null, so the type is read only from
            // objects and is null otherwise.
            for (const RecordedFrame& f : records.frames())
                frameList.push_back(Json{{"incoming", f.incoming},
                                         {"deviceId", jsonString(f.deviceId)},
                                         {"type", f.frame.is_object() ? f.frame.value("type", Json()) : Json()}});
            return json(200, Json{{"requests", list}, {"frames", frameList}});
        }
        if (action == QLatin1String("push"))
            return done(q->pushFrame(deviceId, body.value("frame", Json())));
        // Without a code the link closes with 1000, the normal closure.
        if (action == QLatin1String("close"))
            return done(
                q->closeSocket(deviceId, body.value("code", 1000), stringMember(body, "reason").value_or(QString())));
        if (action == QLatin1String("drop"))
            return done(q->dropSocket(deviceId));
        // An absent member leaves its switch as it was, so {"heartbeats": true} does not touch the
        // withholding of `authenticated`.
        if (action == QLatin1String("withhold")) {
            if (body.contains("authenticated"))
                withholdAuthenticated = body.value("authenticated", false);
            if (body.contains("heartbeats"))
                withholdHeartbeats = body.value("heartbeats", false);
            return done(true);
        }
        // The whole body is taken as the set of fields, with no wrapping member.
        if (action == QLatin1String("authenticated-fields")) {
            q->setAuthenticatedFields(body);
            return done(true);
        }
        // One body carries both the request to match and the answer to give; without a count the
        // plan is for one request.
        if (action == QLatin1String("plan")) {
            q->planAnswers(stringMember(body, "method").value_or(QString()),
                           stringMember(body, "path").value_or(QString()), plannedFrom(body), body.value("count", 1));
            return done(true);
        }
        if (action == QLatin1String("clear-plans")) {
            q->clearPlans();
            return done(true);
        }
        if (action == QLatin1String("release-held")) {
            q->releaseHeldAnswers();
            return done(true);
        }
        if (action == QLatin1String("expire-request"))
            return done(q->expireRequest(stringMember(body, "sessionId").value_or(QString())));
        if (action == QLatin1String("run-out-grace"))
            return done(q->runOutGrace(stringMember(body, "sessionId").value_or(QString())));
        // The type of the default sets the type read: with a plain int, values above 2147483647
        // ms, about 24.8 days, would not fit.
        if (action == QLatin1String("advance-time")) {
            q->advanceTime(body.value("ms", qint64(0)));
            return done(true);
        }
        if (action == QLatin1String("restart")) {
            q->restart();
            return done(true);
        }
        if (action == QLatin1String("outage")) {
            // Read as raw JSON so that a missing or fractional value is refused, not defaulted or
            // cut off: 3600000 passes, while 3600001 and 1.5 do not.
            const Json ms = body.value("ms", Json());
            if (!ms.is_number_integer() || ms.get<qint64>() < 0 || ms.get<qint64>() > 3'600'000)
                refuse(400, "INVALID_REQUEST", QStringLiteral("ms is a whole number of milliseconds up to an hour."));
            // The answer goes out before the port stops listening.
            const qint64 length = ms.get<qint64>();
            // A zero timer fires only once control is back in the event loop, after this handler
            // has returned. The hook's pointer and the length are captured by value, since the
            // locals are gone by then.
            QTimer::singleShot(0, q, [q = q, length] { q->outage(length); });
            return done(true);
        }
        if (action == QLatin1String("accounts")) {
            // The name is checked before anything is set, so an unknown mode leaves the current
            // one in force.
            const auto mode = accountsModeFromName(stringMember(body, "mode").value_or(QString()));
            if (!mode)
                refuse(400, "INVALID_REQUEST", QStringLiteral("mode is off, optional or required."));
            q->setAccountsMode(*mode);
            return done(true);
        }
        // Leaving the member out passes null, which stands for no announcement.
        if (action == QLatin1String("announcement")) {
            q->setAnnouncement(body.value("announcement", Json()));
            return done(true);
        }
        if (action == QLatin1String("two-step")) {
            // Without codes, or with a list that stringList does not accept, two-step is set with
            // no recovery codes.
            QStringList recovery;
            if (const auto list = stringList(body.value("recoveryCodes", Json::array()), 20, 32))
                recovery = *list;
            return done(q->setTwoStep(stringMember(body, "email").value_or(QString()),
                                      stringMember(body, "secret").value_or(QString()), recovery));
        }
        if (action == QLatin1String("address-book"))
            return done(q->seedAddressBook(deviceId, body.value("entries", Json())));
        if (action == QLatin1String("network"))
            return done(q->setNetwork(deviceId, stringMember(body, "network").value_or(QString())));
        // Blocks by default; lifting a block takes an explicit "blocked": false.
        if (action == QLatin1String("block"))
            return done(q->setDeviceBlocked(deviceId, body.value("blocked", true)));
        if (action == QLatin1String("release-files")) {
            q->setReleaseFiles(stringMember(body, "folder").value_or(QString()));
            return done(true);
        }
        // The fault name selects the kind of failure, planned for one download unless a count is
        // given. An unknown fault is refused before anything is planned.
        if (action == QLatin1String("artifact-fault")) {
            const QString fault = stringMember(body, "fault").value_or(QString());
            const QString name = stringMember(body, "name").value_or(QString());
            const int count = body.value("count", 1);
            if (fault == QLatin1String("no-length"))
                q->planArtifactFault(name, ArtifactFault::NoLength, count);
            else if (fault == QLatin1String("stall"))
                q->planArtifactFault(name, ArtifactFault::Stall, count);
            else if (fault == QLatin1String("short"))
                q->planArtifactFault(name, ArtifactFault::ShortBody, count);
            else
                refuse(400, "INVALID_REQUEST", QStringLiteral("fault is no-length, stall or short."));
            return done(true);
        }
        if (action == QLatin1String("release")) {
            q->setReleaseManifest(body.value("manifest", Json()));
            return done(true);
        }
    } catch (const Json::exception&) {
        // Catches the type errors of value() and get() from all branches above, so a member of the
        // wrong type is answered with 400. Settings made before the error stay: a withhold with a
        // valid `authenticated` and a bad `heartbeats` has already changed the first.
        refuse(400, "INVALID_REQUEST", QStringLiteral("A member of the control has the wrong type."));
    }
    // The cause "unknown_control" tells a misspelt action from the 404 for a missing desk or
    // session, which has the same code.
    refuse(404, "NOT_FOUND", QStringLiteral("There is no such test control."), QStringLiteral("unknown_control"));
}

} // namespace fv::dev
