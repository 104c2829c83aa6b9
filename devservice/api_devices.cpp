// Desks: registration, address book, presence, missed requests and wake-on-LAN.
#include "service_core.h"

#include <QRegularExpression>
#include <QWebSocket>

namespace fv::dev {

namespace {

// Registers desks and serves what the service keeps for each: visibility, address book, missed
// requests and wake target. Registration creates or updates a record in devices and returns the ID
// and token the desk uses from then on. Calls made by a desk start from requireDeviceMutable,
// which turns the caller into its record, while wake starts from an account. Bad input leaves
// through refuse, which does not return, so code after a check can rely on it. For a wake, a desk
// stores its target, an account asks, and a helper desk gets a frame and reports back on the
// shared wake record.
constexpr int maxNameLength = 120;
// Checked when a request adds an entry. Renaming a saved desk needs no room, so it still works
// when the book is full.
constexpr int maxAddressBook = 500;

// Measures the name after trimming, so blanks alone are refused and outer spaces do not count: "
// Desk  " comes back as "Desk" with 4 characters. The key is passed on in the refusal so the
// client can tell which field was wrong.
QString requiredName(const Json& body, const char* key)
{
    const auto name = stringMember(body, key);
    if (!name || name->trimmed().isEmpty() || name->trimmed().size() > maxNameLength)
        refuse(400, "INVALID_REQUEST", QStringLiteral("Give a name of 1 to %1 characters.").arg(maxNameLength),
               QString::fromLatin1(key));
    return name->trimmed();
}

void requireObject(const Json& body)
{
    if (!body.is_object())
        refuse(400, "INVALID_REQUEST", QStringLiteral("The request body must be a JSON object."),
               QStringLiteral("body"));
}

// The first separator is captured and \1 demands the same one for the other four gaps.
// "0:1a:2b:3c:4d:5e" passes, since one digit per group is enough, while "00:1a-2b:3c:4d:5e" fails
// for mixing separators.
bool validMac(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-fA-F]{1,2}([:-])[0-9a-fA-F]{1,2}(\\1[0-9a-fA-F]{1,2}){4}$"));
    return pattern.match(text.trimmed()).hasMatch();
}

bool validNetwork(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})/(\\d{1,2})$"));
    const auto match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return false;
    for (int i = 1; i <= 4; ++i)
        if (match.captured(i).toInt() > 255)
            return false;
    const int prefix = match.captured(5).toInt();
    // Prefixes outside 8 to 30 are refused, so /24 is accepted but /31 and /32, which name one or
    // two addresses, are not.
    return prefix >= 8 && prefix <= 30;
}

} // namespace

// Draws until it finds a number no desk holds. Adding 100000000 rules out leading zeros, so the
// text has the nine digits that isNineDigits asks for elsewhere. The ID is not reserved here: the
// caller must insert it into deviceByPublicId before another one is drawn.
QString ServiceCore::newPublicId() const
{
    for (;;) {
        const QString id = QString::number(100000000 + randomBelow(900000000));
        if (!deviceByPublicId.contains(id))
            return id;
    }
}

// Builds the full view of a desk, including its account, blocking and missed requests. The token
// digest is left out. An absent account or wake target appears as null rather than as a missing
// key, so readers find the same keys for every desk.
Json ServiceCore::deviceJson(const Device& device) const
{
    Json out = Json::object();
    out["deviceId"] = jsonString(device.deviceId);
    out["publicId"] = jsonString(device.publicId);
    out["name"] = jsonString(device.name);
    out["platform"] = jsonString(device.platform);
    out["capabilities"] = jsonList(device.capabilities);
    out["unattended"] = device.unattended;
    out["accountId"] = device.accountId.isEmpty() ? Json(nullptr) : jsonString(device.accountId);
    out["blocked"] = device.blocked;
    out["visible"] = device.visible;
    out["online"] = online(device.deviceId);
    out["features"] = jsonList(device.features);
    out["clientVersion"] = jsonString(device.clientVersion);
    out["wol"] = device.wol ? Json{{"macs", jsonList(device.wol->macs)}, {"network", jsonString(device.wol->network)}}
                            : Json(nullptr);
    out["missed"] = jsonArray(device.missed);
    out["createdAt"] = jsonString(isoTime(device.createdAt));
    return out;
}

// Serves both first registration and later updates. Everything in the body is checked before a
// record is touched, so a refused request changes nothing. The reply carries the plain token,
// since the service itself stores just its digest.
HttpAnswer ServiceCore::registerDevice(const HttpRequest&, const Json& body, const Caller& caller)
{
    requireObject(body);
    const QString name = requiredName(body, "name");
    const auto platform = stringMember(body, "platform");
    if (!platform || platform->isEmpty() || platform->size() > 32)
        refuse(400, "INVALID_REQUEST", QStringLiteral("Give the desk's platform."), QStringLiteral("platform"));
    const auto capabilities = stringList(body.value("capabilities", Json()), 16, 64);
    if (!capabilities)
        refuse(400, "INVALID_REQUEST", QStringLiteral("Give the desk's capabilities as a list of names."),
               QStringLiteral("capabilities"));
    // A null counts as absent, so a client without an identity may send both keys as null and is
    // registered as a new desk.
    const bool hasId = body.contains("deviceId") && !body["deviceId"].is_null();
    const bool hasToken = body.contains("token") && !body["token"].is_null();
    const auto deviceId = stringMember(body, "deviceId");
    const auto token = stringMember(body, "token");
    // Refuses half an identity and an identity of the wrong type. With deviceId "x" and token null
    // the two flags differ; with deviceId 5 and token "x" the flags agree, but stringMember yields
    // no text for the number.
    if (hasId != hasToken || (hasId && (!deviceId || !token)))
        refuse(400, "INVALID_REQUEST", QStringLiteral("Send both the device ID and its token, as text."),
               QStringLiteral("identity"));
    // Stays empty when the key is missing, so an update that does not mention unattended access
    // leaves the stored choice as it was.
    std::optional<bool> unattended;
    if (body.contains("unattended")) {
        if (!body["unattended"].is_boolean())
            refuse(400, "INVALID_REQUEST", QStringLiteral("unattended must be true or false."),
                   QStringLiteral("unattended"));
        unattended = body["unattended"].get<bool>();
    }

    QString accountId;
    if (caller.credential == QLatin1String("account")) {
        if (caller.accountId.isEmpty())
            refuse(401, "SIGN_IN_REQUIRED", QStringLiteral("Sign in to continue."));
        accountId = caller.accountId;
    }
    if (opt.accounts == AccountsMode::Required && accountId.isEmpty())
        refuse(401, "SIGN_IN_REQUIRED", QStringLiteral("Sign in to continue."));

    Device* device = nullptr;
    QString issuedToken;
    if (hasId) {
        const auto it = devices.find(*deviceId);
        // An unknown ID and a wrong token get the same answer, so the reply does not reveal
        // whether the desk exists. The checks below come after this one, so only a holder of the
        // token learns that the desk is blocked or owned.
        if (it == devices.end() || !sameDigest(it->second.tokenDigest, secretDigest(*token)))
            refuse(401, "DEVICE_UNKNOWN", QStringLiteral("This desk is not known to the service. Register it again."));
        device = &it->second;
        if (device->blocked)
            refuse(403, "DEVICE_BLOCKED", QStringLiteral("This desk is blocked."));
        // Refuses only when both accounts are known and differ. A desk without an account is taken
        // over by the caller's account further down, and a call without an account keeps the owner
        // already stored.
        if (!accountId.isEmpty() && !device->accountId.isEmpty() && device->accountId != accountId)
            refuse(409, "DEVICE_OTHER_ACCOUNT", QStringLiteral("This device belongs to another account."));
        issuedToken = *token;
    } else {
        Device fresh;
        fresh.deviceId = newUuid();
        fresh.publicId = newPublicId();
        issuedToken = randomToken();
        fresh.tokenDigest = secretDigest(issuedToken);
        fresh.createdAt = now();
        // wake compares this field when it looks for a helper, so desks that keep this starting
        // value count as being on one network.
        fresh.network = opt.wolNetwork;
        // Both lookup tables must be filled together with devices. Without the public ID entry,
        // newPublicId could hand out the number again and createSession could not find the desk.
        deviceByPublicId.insert(fresh.publicId, fresh.deviceId);
        deviceByToken.insert(fresh.tokenDigest, fresh.deviceId);
        // Points at the stored record, not at the local copy, because the fields set below must
        // reach the map.
        device = &devices.emplace(fresh.deviceId, fresh).first->second;
    }
    device->name = name;
    device->platform = *platform;
    device->capabilities = *capabilities;
    device->capabilities.removeDuplicates();
    if (unattended)
        device->unattended = *unattended;
    if (!accountId.isEmpty())
        device->accountId = accountId;
    device->lastSeen = now();

    Json out = Json::object();
    out["deviceId"] = jsonString(device->deviceId);
    out["publicId"] = jsonString(device->publicId);
    out["token"] = jsonString(issuedToken);
    out["name"] = jsonString(device->name);
    out["platform"] = jsonString(device->platform);
    out["capabilities"] = jsonList(device->capabilities);
    out["unattended"] = device->unattended;
    return json(200, out);
}

// A PUT sets the flag first; other methods just read it, and both answer with the current value.
// Other desks see the effect in addressBook, which leaves out the status of a desk that is not
// visible.
HttpAnswer ServiceCore::presence(const HttpRequest& request, const Json& body, const Caller& caller)
{
    Device& device = requireDeviceMutable(caller);
    if (request.method == "PUT") {
        if (!body.is_object() || !body.contains("visible") || !body["visible"].is_boolean())
            refuse(400, "INVALID_REQUEST", QStringLiteral("Send {\"visible\": true or false}."),
                   QStringLiteral("visible"));
        device.visible = body["visible"].get<bool>();
    }
    return json(200, Json{{"visible", device.visible}});
}

// Empties the list that createSession fills when someone asks for this desk while it is offline.
// Clearing an empty list is harmless, so the call can be repeated.
HttpAnswer ServiceCore::missed(const HttpRequest&, const Caller& caller)
{
    Device& device = requireDeviceMutable(caller);
    device.missed.clear();
    return json(204, nullptr);
}

// The path decides the case. Two segments address the whole book, where GET lists and another
// method adds; a longer path names one entry in its third segment, where DELETE removes and
// another method rewrites it.
HttpAnswer ServiceCore::addressBook(const HttpRequest& request, const Json& body, const Caller& caller)
{
    Device& device = requireDeviceMutable(caller);
    auto entryJson = [this](const Device::Entry& entry) {
        Json out = Json::object();
        out["id"] = jsonString(entry.id);
        out["publicId"] = jsonString(entry.publicId);
        out["name"] = jsonString(entry.name);
        out["createdAt"] = jsonString(isoTime(entry.createdAt));
        out["updatedAt"] = jsonString(isoTime(entry.updatedAt));
        // The saved desk's presence from its link, for a registered desk that shows it.
        const auto saved = deviceByPublicId.constFind(entry.publicId);
        if (saved != deviceByPublicId.constEnd()) {
            const auto desk = devices.find(*saved);
            // A hidden desk gets no status at all instead of "offline", which makes it look the
            // same as a number that is not registered.
            if (desk != devices.end() && desk->second.visible)
                out["status"] = online(*saved) ? "online" : "offline";
        }
        return out;
    };
    // Fills both values or refuses, and touches no entry itself. Callers run it before they change
    // anything, so a bad body leaves the saved desk as it was.
    auto readEntry = [&](QString& publicId, QString& name) {
        requireObject(body);
        const auto id = stringMember(body, "publicId");
        if (!id || !isNineDigits(*id))
            refuse(400, "INVALID_REQUEST", QStringLiteral("A desk ID has nine digits."), QStringLiteral("publicId"));
        publicId = *id;
        name = requiredName(body, "name");
    };

    if (request.segments.size() == 2 && request.method == "GET") {
        Json entries = Json::array();
        for (const auto& entry : device.addressBook)
            entries.push_back(entryJson(entry));
        return json(200, Json{{"entries", entries}});
    }
    if (request.segments.size() == 2) {
        QString publicId, name;
        readEntry(publicId, name);
        // Adding a desk that is already saved renames that entry and answers 200 instead of 201,
        // keeping its id and creation time. This comes before the size check, so it works in a
        // full book too.
        for (auto& entry : device.addressBook) {
            if (entry.publicId == publicId) {
                entry.name = name;
                entry.updatedAt = now();
                return json(200, entryJson(entry));
            }
        }
        if (device.addressBook.size() >= maxAddressBook)
            refuse(409, "ADDRESS_BOOK_FULL", QStringLiteral("The address book is full."));
        Device::Entry entry{newUuid(), publicId, name, now(), now()};
        device.addressBook.append(entry);
        return json(201, entryJson(entry));
    }
    const QString id = request.segments[2];
    for (qsizetype i = 0; i < device.addressBook.size(); ++i) {
        auto& entry = device.addressBook[i];
        if (entry.id != id)
            continue;
        if (request.method == "DELETE") {
            // The reference entry is no longer valid after the removal, and the indexes behind it
            // shift, so the method must return here without another pass.
            device.addressBook.removeAt(i);
            return json(204, nullptr);
        }
        QString publicId, name;
        readEntry(publicId, name);
        entry.publicId = publicId;
        entry.name = name;
        entry.updatedAt = now();
        return json(200, entryJson(entry));
    }
    refuse(404, "NOT_FOUND", QStringLiteral("This saved desk does not exist."), QStringLiteral("entry"));
}

// Five path segments mean a helper reporting on a wake; shorter paths manage the caller's own wake
// target. The report updates the record that the account polls through wake.
HttpAnswer ServiceCore::wol(const HttpRequest& request, const Json& body, const Caller& caller)
{
    Device& device = requireDeviceMutable(caller);
    if (request.segments.size() == 5) {
        requireObject(body);
        const auto wakeId = stringMember(body, "wakeId");
        if (!wakeId || !body.contains("sent") || !body["sent"].is_boolean())
            refuse(400, "INVALID_REQUEST", QStringLiteral("Send the wake ID and whether it was sent."));
        const auto it = wakes.find(*wakeId);
        // Only the desk chosen as helper may report. Another desk gets the same answer as for an
        // unknown wake ID.
        if (it == wakes.end() || it->second.helperDeviceId != device.deviceId)
            refuse(404, "WAKE_NOT_FOUND", QStringLiteral("This wake is not known."));
        const bool sent = body["sent"].get<bool>();
        it->second.state = sent ? QStringLiteral("sent") : QStringLiteral("failed");
        // A success clears the reason, which makes wake leave it out of its answer. A failure
        // without a reason is stored as "not_sent".
        it->second.reason = sent ? QString() : stringMember(body, "reason").value_or(QStringLiteral("not_sent"));
        return json(204, nullptr);
    }
    // Stands before the account check, so a desk that has no account can still withdraw its
    // target.
    if (request.method == "DELETE") {
        device.wol.reset();
        return json(204, nullptr);
    }
    if (device.accountId.isEmpty())
        refuse(403, "ACCOUNT_REQUIRED", QStringLiteral("Sign in to an account to use Wake-on-LAN."));
    requireObject(body);
    const auto macs = stringList(body.value("macs", Json()), 4, 17);
    const auto network = stringMember(body, "network");
    if (!macs || macs->isEmpty() || !std::all_of(macs->begin(), macs->end(), validMac))
        refuse(400, "INVALID_REQUEST", QStringLiteral("Send 1 to 4 hardware addresses."), QStringLiteral("macs"));
    if (!network || !validNetwork(*network))
        refuse(400, "INVALID_REQUEST", QStringLiteral("Send the local network as address/prefix."),
               QStringLiteral("network"));
    device.wol = WolTarget{*macs, *network};
    return json(200, Json{{"stored", true}});
}

// With three path segments it reports the state of one wake; otherwise it starts one. Starting
// finds the target, checks that waking makes sense, picks a helper and sends it the addresses. The
// target's return shows up as online in the later polls, apart from the helper's report.
HttpAnswer ServiceCore::wake(const HttpRequest& request, const Json& body, const Caller& caller)
{
    Account& account = requireAccount(caller);
    if (request.segments.size() == 3) {
        const auto it = wakes.find(request.segments[2]);
        if (it == wakes.end() || it->second.accountId != account.accountId)
            refuse(404, "WAKE_NOT_FOUND", QStringLiteral("This wake is not known."));
        Json wakeJson = Json::object();
        wakeJson["state"] = jsonString(it->second.state);
        if (!it->second.reason.isEmpty())
            wakeJson["reason"] = jsonString(it->second.reason);
        wakeJson["online"] = online(it->second.targetDeviceId);
        return json(200, Json{{"wake", wakeJson}});
    }
    requireObject(body);
    const auto targetId = stringMember(body, "deviceId");
    // A missing ID is mapped to the end iterator, so it falls into the same refusal as an unknown
    // desk or one of another account.
    const auto target = targetId ? devices.find(*targetId) : devices.end();
    if (target == devices.end() || target->second.accountId != account.accountId)
        refuse(404, "DEVICE_NOT_FOUND", QStringLiteral("This desk is not one of your account's desks."));
    const Device& desk = target->second;
    if (!desk.wol)
        refuse(409, "WOL_NOT_SET", QStringLiteral("This desk has not turned on Wake-on-LAN."));
    if (online(desk.deviceId))
        refuse(409, "TARGET_ONLINE", QStringLiteral("This desk is already online."));
    const QDateTime last = lastWakeOf.value(desk.deviceId);
    // A desk not woken before has an invalid time and passes. If the last wake was 45 seconds ago,
    // the request is refused with 60 - 45 = 15 seconds left to wait.
    if (last.isValid() && last.secsTo(now()) < 60)
        refuse(429, "RATE_LIMITED", QStringLiteral("A wake signal was sent to this desk a moment ago."),
               QStringLiteral("wake_repeat"), int(60 - last.secsTo(now())));
    const Device* helper = nullptr;
    // Takes the first desk that fits: same account, online, same network and able to send the
    // signal. The target itself is excluded.
    for (const auto& [id, candidate] : devices) {
        if (id != desk.deviceId && candidate.accountId == account.accountId && online(id)
            && candidate.network == desk.network && candidate.features.contains(QStringLiteral("wol.send"))) {
            helper = &candidate;
            break;
        }
    }
    if (!helper)
        refuse(409, "NO_HELPER", QStringLiteral("No other desk of your account is online on the same network."));
    Wake w;
    w.wakeId = newUuid();
    w.targetDeviceId = desk.deviceId;
    w.helperDeviceId = helper->deviceId;
    w.accountId = account.accountId;
    w.createdAt = now();
    // Stored before the frame goes out, because the helper's report and the account's polls look
    // the wake up by this ID.
    wakes.emplace(w.wakeId, w);
    // The waiting time counts from the request, so a helper that later reports a failure does not
    // shorten it.
    lastWakeOf.insert(desk.deviceId, now());
    Json push = Json::object();
    push["type"] = "wol.wake";
    push["wakeId"] = jsonString(w.wakeId);
    push["macs"] = jsonList(desk.wol->macs);
    push["network"] = jsonString(desk.wol->network);
    sendFrame(helper->deviceId, push);
    return json(
        200,
        Json{{"wake", Json{{"wakeId", jsonString(w.wakeId)}, {"helper", Json{{"name", jsonString(helper->name)}}}}}});
}

} // namespace fv::dev

namespace fv::dev {

// Adds given entries to a desk's book, all or none: they are collected in a separate list, and one
// bad item returns false before the book is touched. IDs come from the input instead of being
// drawn, and entries already saved stay in front.
bool DevService::seedAddressBook(const QString& deviceId, const Json& entries)
{
    const auto device = d->devices.find(deviceId);
    if (device == d->devices.end() || !entries.is_array())
        return false;
    QList<Device::Entry> seeded;
    for (const Json& item : entries) {
        const auto id = stringMember(item, "id");
        const auto publicId = stringMember(item, "publicId");
        const auto name = stringMember(item, "name");
        if (!id || id->isEmpty() || !publicId || !isNineDigits(*publicId) || !name)
            return false;
        seeded.append(Device::Entry{*id, *publicId, *name, d->now(), d->now()});
    }
    device->second.addressBook.append(seeded);
    return true;
}

} // namespace fv::dev
