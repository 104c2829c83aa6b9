/*
 * Runs three coroutine flows over the service calls handed to `attach`. `sync` brings this desk's
 * registration in line with the switch and the link, one pass at a time; `handleWake` answers a
 * push by sending packets and reporting the result; `wake` posts a request and polls until the
 * other desk is online or a deadline passes. The link state set by `onAuthenticated` and
 * `onOffline` decides what a sync pass may do. The object can be destroyed during a wait, so a
 * QPointer is checked before members are used again after a `co_await`.
 */
#include "service/wake_on_lan.h"

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/preferences.h"
#include "platform/signal_await.h"
#include "service/api_error.h"
#include "text/protocol_texts.h"

#include <QPointer>
#include <QUrl>
#include <chrono>

namespace fv {

namespace {

using Json = nlohmann::ordered_json;

const QString enabledKey = QStringLiteral("wolEnabled");

QString nextOnlineText()
{
    return QStringLiteral("It is reported when this desk is next online.");
}

// Gives the clause that `wake` puts in brackets: `not_sent` ends as "(nothing could be sent)". An
// empty or unknown reason reads "an error".
QString reasonText(const QString& reason)
{
    if (reason == QLatin1String("socket_error"))
        return QStringLiteral("its network did not allow the broadcast");
    if (reason == QLatin1String("not_sent"))
        return QStringLiteral("nothing could be sent");
    if (reason == QLatin1String("bad_request"))
        return QStringLiteral("the request was not valid");
    return QStringLiteral("an error");
}

// A map that is no object, a missing key and a value of another type all give nullopt, so a
// malformed reply is handled without an exception.
std::optional<QString> stringAt(const Json& map, const char* key)
{
    if (!map.is_object())
        return std::nullopt;
    const auto it = map.find(key);
    if (it == map.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// Returns a copy, or an empty object when there is none, so lookups can be nested: "helper" inside
// "wake" needs no test in between.
Json objectAt(const Json& map, const char* key)
{
    if (!map.is_object())
        return Json::object();
    const auto it = map.find(key);
    return it != map.end() && it->is_object() ? *it : Json::object();
}

} // namespace

QString wakePhaseName(WakePhase phase)
{
    switch (phase) {
    case WakePhase::asking:
        return QStringLiteral("WakePhase.asking");
    case WakePhase::sending:
        return QStringLiteral("WakePhase.sending");
    case WakePhase::sent:
        return QStringLiteral("WakePhase.sent");
    case WakePhase::failed:
        return QStringLiteral("WakePhase.failed");
    case WakePhase::online:
        return QStringLiteral("WakePhase.online");
    case WakePhase::stillOffline:
        return QStringLiteral("WakePhase.stillOffline");
    case WakePhase::refused:
        return QStringLiteral("WakePhase.refused");
    }
    // Reached only by a value outside the enumerators, as each of them returns above.
    return {};
}

WakeOnLan::WakeOnLan(std::shared_ptr<WolNetwork> network, WolSendOptions send, WakeTimings timings)
    : m_network(network ? std::move(network) : linuxWolNetwork()), m_send(std::move(send)), m_timings(timings)
{
    // Fills in the local address test only when the caller gave none. The lambda holds its own
    // share of the network instead of `this`, so a copy of the options stays usable after this
    // object is gone.
    if (!m_send.localOn)
        m_send.localOn = [listing = m_network](const Ipv4Net& net) { return localAddressOn(*listing, net); };
}

WakeOnLan::~WakeOnLan() = default;

// Each argument may be empty: without a clock the real one is used, without preferences nothing is
// remembered, and without `api` a registration or a wake fails with a StateError while removals
// and reports are skipped.
void WakeOnLan::attach(WolApi api, Clock* clock, Preferences* preferences)
{
    m_api = std::move(api);
    m_clock = clock;
    m_preferences = preferences;
}

std::optional<DeskWake> WakeOnLan::wakeOf(const QString& deviceId) const
{
    const auto it = m_wakes.find(deviceId);
    if (it == m_wakes.end())
        return std::nullopt;
    return it->second;
}

// Endpoint "e1" with device "d7" gives "wolReported:e1#d7", and without a device id
// "wolReported:e1". A registration made under one identity is therefore not taken for that of
// another.
QString WakeOnLan::reportedKey() const
{
    return QStringLiteral("wolReported:") + m_endpointKey
        + (m_deviceId.isEmpty() ? QString() : QLatin1Char('#') + m_deviceId);
}

void WakeOnLan::load(Preferences& preferences)
{
    // Preferences set by `attach` stay in use for later writes; the switch itself is read from the
    // argument.
    if (!m_preferences)
        m_preferences = &preferences;
    m_enabled = preferences.getBool(enabledKey).value_or(false);
}

QCoro::Task<void> WakeOnLan::onAuthenticated(QStringList features, QString newDeviceId, QString newEndpointKey,
                                             bool nowSignedIn, std::optional<bool> nowStored)
{
    // Must come before `nowStored` is applied below, because `forgetTarget` clears `m_stored` too.
    if (newDeviceId != m_deviceId || newEndpointKey != m_endpointKey) {
        m_deviceId = newDeviceId;
        m_endpointKey = newEndpointKey;
        forgetTarget();
    }
    m_online = true;
    m_signedIn = nowSignedIn;
    m_serviceOffers = features.contains(QStringLiteral("wol.send"));
    // Without a value the earlier knowledge stands. False means the service holds no target, so
    // `m_registered` is dropped and the sync below registers again if the switch is on.
    if (nowStored) {
        m_stored = *nowStored;
        if (!*nowStored)
            m_registered.reset();
    }
    auto syncing = sync();
    co_await std::move(syncing);
}

// The registered target is kept, so a pass made while offline can still show the ready text.
void WakeOnLan::onOffline()
{
    m_online = false;
    m_serviceOffers = false;
}

void WakeOnLan::onSignedOut()
{
    forgetTarget();
    m_signedIn = false;
}

// Nothing is sent to the service and the remembered preference stays, so a later pass with the
// switch off can still remove the registration. The discovered target stays as well, since it
// describes this machine's network and not the account.
void WakeOnLan::forgetTarget()
{
    m_registered.reset();
    m_stored.reset();
}

QCoro::Task<void> WakeOnLan::sync(bool force)
{
    QPointer<WakeOnLan> self(this);
    // A loop, because one signal can wake several waiters. If B and C wait for A, B takes the flag
    // when A ends, and C must find it set and wait again.
    while (m_syncing) {
        auto ended = nextSignal(this, &WakeOnLan::syncEnded);
        co_await std::move(ended);
        if (!self)
            co_return;
    }
    m_syncing = true;
    // An exception must not get past this point with `m_syncing` still true, or later syncs would
    // wait without end.
    try {
        auto pass = syncPass(force);
        co_await std::move(pass);
    } catch (...) {
        // A pass ends in a status text; anything else that escaped changes nothing more.
    }
    if (!self)
        co_return;
    // The flag falls before the signal, since a waiter may resume during the emit and has to find
    // it false.
    m_syncing = false;
    Q_EMIT syncEnded(QPrivateSignal());
}

std::optional<WolTarget> WakeOnLan::discover()
{
    Clock& time = m_clock ? *m_clock : RealClock::instance();
    m_discovered = discoverWolTarget(*m_network);
    // The time is noted even when nothing was found, so an empty result also holds until it
    // expires or a forced pass comes.
    m_discoveredAt = time.monotonicMs();
    return m_discovered;
}

// Expects to be called from `sync`, which keeps passes from overlapping. With the switch on, the
// first obstacle decides the status: offline, then not signed in, then a service without the
// feature, then no usable adapter.
QCoro::Task<void> WakeOnLan::syncPass(bool force)
{
    QPointer<WakeOnLan> self(this);
    Clock& time = m_clock ? *m_clock : RealClock::instance();
    if (m_enabled) {
        if (!m_online) {
            m_status = m_registered ? wolReadyText(*m_registered) : nextOnlineText();
        } else if (!m_signedIn) {
            m_status = QStringLiteral("Sign in to an account to use Wake-on-LAN.");
        } else if (!m_serviceOffers) {
            m_status = QStringLiteral("This service does not offer Wake-on-LAN.");
        } else {
            // A discovery is reused for five minutes. One made at 1,000,000 ms still serves at
            // 1,299,999 ms and is repeated at 1,300,000 ms; `force` repeats it at once.
            if (force || !m_discoveredAt || time.monotonicMs() - *m_discoveredAt >= 300'000)
                discover();
            const std::optional<WolTarget> target = m_discovered;
            if (!target) {
                m_status = QStringLiteral("This desk found no network adapter with a default route and an IPv4 "
                                          "address, so it cannot be woken. Wake-on-LAN usually needs a wired "
                                          "Ethernet connection.");
            } else if (target == m_registered && !force) {
                // The service already took this very target, so an unforced pass posts nothing.
                m_status = wolReadyText(*target);
            } else {
                // Set first: a registration whose answer is lost is still removed later.
                if (m_preferences)
                    m_preferences->setBool(reportedKey(), true);
                // The exception is carried out of the handler so that both outcomes pass the
                // `self` check before a member is written.
                std::exception_ptr failure;
                try {
                    if (!m_api)
                        throw StateError(QStringLiteral("This desk is not connected to a service."));
                    auto posting = m_api(QStringLiteral("POST"), QStringLiteral("/v1/devices/me/wol"), target->toJson(),
                                         false);
                    co_await std::move(posting);
                } catch (...) {
                    failure = std::current_exception();
                }
                if (!self)
                    co_return;
                if (!failure) {
                    m_registered = target;
                    m_stored = true;
                    m_status = wolReadyText(*target);
                } else {
                    // `m_registered` keeps its old value on failure. An API error shows its own
                    // message; a lost connection reads like being offline, because the next
                    // `onAuthenticated` syncs again.
                    try {
                        std::rethrow_exception(failure);
                    } catch (const ApiError& error) {
                        m_status = error.message;
                    } catch (...) {
                        if (connectionLevelError(failure))
                            m_status = nextOnlineText();
                        else
                            m_status = QStringLiteral("Wake-on-LAN could not be turned on: ") + userMessage(failure);
                    }
                }
            }
        }
    } else {
        m_status.clear();
        const bool remembered = m_preferences && m_preferences->getBool(reportedKey()).value_or(false);
        // One sign of a registration is enough for a removal: a target registered in this run, the
        // service's word that it stores one, or the preference left by an earlier run.
        if (m_online && m_serviceOffers && (m_registered || m_stored.value_or(false) || remembered)) {
            bool deleted = false;
            try {
                if (m_api) {
                    auto deleting = m_api(QStringLiteral("DELETE"), QStringLiteral("/v1/devices/me/wol"), std::nullopt,
                                          false);
                    co_await std::move(deleting);
                    // Set only after the call has returned, so a missing `m_api` or a failed call
                    // leaves the preference in place. As it is stored, the removal can still be
                    // tried after a restart.
                    deleted = true;
                }
            } catch (...) {
                // Left as it was: the next pass with the switch off tries again.
            }
            if (!self)
                co_return;
            if (deleted) {
                m_registered.reset();
                m_stored = false;
                if (m_preferences)
                    m_preferences->remove(reportedKey());
            }
        }
    }
    Q_EMIT changed();
}

// The new switch and the emptied status are announced before the sync, so listeners need not wait
// for the network. The pass reads `m_enabled` when it runs: switched on and off again while an
// earlier pass is busy, the waiting ones both see it off.
QCoro::Task<void> WakeOnLan::setEnabled(bool value)
{
    m_enabled = value;
    // Makes even an unforced pass that waits ahead of the forced one look at the network again.
    if (value)
        m_discoveredAt.reset();
    m_status.clear();
    Q_EMIT changed();
    if (m_preferences)
        m_preferences->setBool(enabledKey, value);
    auto syncing = sync(true);
    co_await std::move(syncing);
}

// Errors end here, so `handleWake` can await this as its last step without raising. The strings
// are taken by value because the coroutine may outlast the caller's own.
QCoro::Task<void> WakeOnLan::report(QString wakeId, bool sent, QString reason)
{
    Json body = Json::object();
    body["wakeId"] = wakeId.toStdString();
    body["sent"] = sent;
    if (!sent)
        body["reason"] = reason.toStdString();
    try {
        if (m_api) {
            auto posting = m_api(QStringLiteral("POST"), QStringLiteral("/v1/devices/me/wol/report"), body, false);
            co_await std::move(posting);
        }
    } catch (...) {
        // The service learns nothing more; the asker's desk stops waiting on its own.
    }
}

QCoro::Task<void> WakeOnLan::handleWake(nlohmann::ordered_json message)
{
    QPointer<WakeOnLan> self(this);
    // Gets the wake id of a push that is not valid but can still be answered. When it stays empty
    // there is nothing to report on, and the push is dropped.
    QString reportable;
    const std::optional<WakePush> push = parseWakePush(message, &reportable);
    if (!push) {
        if (!reportable.isEmpty()) {
            auto reporting = report(reportable, false, QStringLiteral("bad_request"));
            co_await std::move(reporting);
        }
        co_return;
    }
    Clock& time = m_clock ? *m_clock : RealClock::instance();
    WolSendResult result;
    try {
        auto sending = sendMagicPackets(push->macs, push->network, m_send, time);
        result = co_await std::move(sending);
    } catch (...) {
        // A throw while sending counts as no packet sent, so the service still gets a report.
        result = {0, QStringLiteral("socket_error")};
    }
    if (!self)
        co_return;
    // One packet is enough for success: if one of three went out, `sent` is reported as true and
    // the reason is left out.
    if (result.sent > 0) {
        m_lastHelped = time.now();
        Q_EMIT changed();
    }
    auto reporting = report(push->wakeId, result.sent > 0, result.reason);
    co_await std::move(reporting);
}

// Touches only records in the online phase, so running and failed wakes stay. A record newer than
// `time` stays too: one from 12:00:05 survives a list of 12:00:00 but not one of 12:00:10. No
// signal is emitted; the caller learns of the change from the result.
bool WakeOnLan::forgetEndedWakes(const QList<AccountDevice>& devices, const QDateTime& time)
{
    bool removed = false;
    for (const AccountDevice& device : devices) {
        if (device.status == QLatin1String("online"))
            continue;
        const auto it = m_wakes.find(device.deviceId);
        if (it == m_wakes.end() || it->second.phase != WakePhase::online || it->second.at > time)
            continue;
        // Raised so that a wake still holding the old number no longer counts as current.
        ++m_wakeGenerations[device.deviceId];
        m_wakes.erase(it);
        removed = true;
    }
    return removed;
}

bool WakeOnLan::current(const QString& deviceId, int generation) const
{
    const auto it = m_wakeGenerations.find(deviceId);
    return it != m_wakeGenerations.end() && it->second == generation;
}

// The one place that writes wake records. A wake that has been superseded is ignored here, so its
// late answers cannot overwrite the newer state. `at` is wall clock time, which `forgetEndedWakes`
// compares.
void WakeOnLan::setWake(const QString& deviceId, int generation, WakePhase phase, const QString& text)
{
    if (!current(deviceId, generation))
        return;
    Clock& time = m_clock ? *m_clock : RealClock::instance();
    m_wakes[deviceId] = DeskWake{phase, text, time.now()};
    Q_EMIT changed();
}

QString WakeOnLan::postErrorText(std::exception_ptr error) const
{
    const QString fallback = QStringLiteral("The wake signal could not be sent. Try again.");
    try {
        std::rethrow_exception(error);
    } catch (const ApiError& apiError) {
        // A wait below one second is treated as none: 30 gives "You can send another in" with the
        // duration, 0 gives the sentence without a time.
        const std::optional<int> wait = apiError.retryAfter && *apiError.retryAfter >= 1 ? apiError.retryAfter
                                                                                         : std::nullopt;
        const QString waitText = wait ? formatDuration(std::chrono::seconds(*wait)) : QString();
        if (apiError.code == QStringLiteral("RATE_LIMITED") && apiError.cause == QStringLiteral("wake_repeat")) {
            const QString lead = QStringLiteral("A wake signal was sent to this desk a moment ago. ");
            return lead
                + (wait ? QStringLiteral("You can send another in ") + waitText + QLatin1Char('.')
                        : QStringLiteral("Wait before sending another."));
        }
        if (apiError.code == QStringLiteral("RATE_LIMITED") && apiError.cause == QStringLiteral("wake_account")) {
            const QString lead = QStringLiteral("Your account sent too many wake signals. ");
            return lead
                + (wait ? QStringLiteral("You can send another in ") + waitText + QLatin1Char('.')
                        : QStringLiteral("Try again later."));
        }
        // Rate limits with another cause also end here and show the service's own message. Without
        // a code or with a blank message the general text is used.
        if (apiError.code && !apiError.message.trimmed().isEmpty())
            return apiError.message.trimmed();
        return fallback;
    } catch (...) {
        if (connectionLevelError(error))
            return QStringLiteral("The service could not be reached. Try again.");
        return fallback;
    }
}

QCoro::Task<void> WakeOnLan::wake(AccountDevice device, std::function<QCoro::Task<void>()> onOnline)
{
    QPointer<WakeOnLan> self(this);
    const QString id = device.deviceId;
    // Tested and marked before the first wait, so a second call for the same desk returns while
    // this one is busy. A finished record, such as failed or stillOffline, does not block a new
    // try.
    if (const auto it = m_wakes.find(id); it != m_wakes.end() && it->second.busy())
        co_return;
    const int generation = ++m_wakeGenerations[id];
    Clock& time = m_clock ? *m_clock : RealClock::instance();
    const QString name = device.name.isEmpty() ? QStringLiteral("This desk") : device.name;
    setWake(id, generation, WakePhase::asking,
            QStringLiteral("Asking the service to wake ") + name + QStringLiteral("…"));

    Json reply;
    std::exception_ptr failure;
    try {
        if (!m_api)
            throw StateError(QStringLiteral("This desk is not connected to a service."));
        // Sent with the account's credential, unlike registration and reports, which use the
        // desk's.
        auto posting = m_api(QStringLiteral("POST"), QStringLiteral("/v1/wake"), Json{{"deviceId", id.toStdString()}},
                             true);
        reply = co_await std::move(posting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        setWake(id, generation, WakePhase::refused, postErrorText(failure));
        co_return;
    }
    const Json wakeMap = objectAt(reply, "wake");
    const std::optional<QString> wakeId = stringAt(wakeMap, "wakeId");
    QString helper = stringAt(objectAt(wakeMap, "helper"), "name").value_or(QString()).trimmed();
    if (helper.isEmpty())
        helper = QStringLiteral("another desk");
    // Without an id there is nothing to poll, so this counts as refused.
    if (!wakeId) {
        setWake(id, generation, WakePhase::refused, QStringLiteral("The wake signal could not be sent. Try again."));
        co_return;
    }
    // Encoding keeps the id within one path segment: "a/b" becomes "a%2Fb".
    const QString path = QStringLiteral("/v1/wake/") + QString::fromLatin1(QUrl::toPercentEncoding(*wakeId));
    setWake(id, generation, WakePhase::sending,
            QStringLiteral("Sending a wake signal through ") + helper + QStringLiteral("…"));

    // Fast phase: the helper sends and reports.
    QString state = QStringLiteral("sending");
    QString reason;
    bool deskOnline = false;
    // Monotonic time, so a change of the system clock neither shortens nor stretches the phase.
    // The deadline is tested after a poll, so at least one poll is made even with a phase of 0 ms.
    const qint64 fastDeadline = time.monotonicMs() + m_timings.fastPhaseMs;
    while (current(id, generation)) {
        try {
            auto polling = m_api(QStringLiteral("GET"), path, std::nullopt, true);
            const Json answer = co_await std::move(polling);
            const Json wakeState = objectAt(answer, "wake");
            if (const auto s = stringAt(wakeState, "state"))
                state = *s;
            reason = stringAt(wakeState, "reason").value_or(QString());
            // Only a JSON true counts as online; a missing value or one of another type does not.
            deskOnline = wakeState.value("online", Json()) == Json(true);
        } catch (const ApiError& error) {
            // An unknown wake ends the phase at once, through a state other than "sending". Other
            // API errors leave the state alone and polling goes on.
            if (error.code == QStringLiteral("WAKE_NOT_FOUND"))
                state = QStringLiteral("no_answer");
        } catch (...) {
            // Network failures while polling change nothing: the deadline ends the phase.
        }
        if (!self)
            co_return;
        if (state != QLatin1String("sending") || deskOnline || time.monotonicMs() >= fastDeadline)
            break;
        auto step = time.sleep(m_timings.fastStepMs);
        co_await std::move(step);
        if (!self)
            co_return;
    }
    if (!current(id, generation))
        co_return;
    // A desk already seen online skips the sent text and the slow phase.
    if (!deskOnline) {
        if (state == QLatin1String("failed")) {
            setWake(id, generation, WakePhase::failed,
                    helper + QStringLiteral(" could not send the wake signal (") + reasonText(reason)
                        + QStringLiteral(")."));
            co_return;
        }
        // Covers a state still "sending" at the deadline, "no_answer", and states this code does
        // not know.
        if (state != QLatin1String("sent")) {
            setWake(id, generation, WakePhase::failed,
                    helper + QStringLiteral(" did not answer. It may have just gone offline; try again."));
            co_return;
        }
        setWake(id, generation, WakePhase::sent,
                QStringLiteral("Wake signal sent through ") + helper
                    + QStringLiteral(". It can take a minute to come online."));
        // Slow phase: the desk wakes and links to the service.
        const qint64 slowDeadline = time.monotonicMs() + m_timings.slowPhaseMs;
        // The sleep comes before the poll here, as the fast phase has only just asked. With the
        // default 5 s steps and 180 s, and answers that take no time, polls fall at 5, 10 and so
        // on up to 180 s, which makes 36.
        while (current(id, generation) && !deskOnline) {
            if (time.monotonicMs() >= slowDeadline)
                break;
            auto step = time.sleep(m_timings.slowStepMs);
            co_await std::move(step);
            if (!self || !current(id, generation))
                co_return;
            try {
                auto polling = m_api(QStringLiteral("GET"), path, std::nullopt, true);
                const Json answer = co_await std::move(polling);
                // Only the online flag matters now; an error, even an unknown wake, leaves it to
                // the next poll.
                deskOnline = objectAt(answer, "wake").value("online", Json()) == Json(true);
            } catch (...) {
                // Ignored: the next poll or the deadline decides.
            }
            if (!self)
                co_return;
        }
    }
    if (!current(id, generation))
        co_return;
    if (!deskOnline) {
        setWake(id, generation, WakePhase::stillOffline,
                name
                    + QStringLiteral(" has not come online yet. Check that Wake-on-LAN is allowed in its BIOS/UEFI "
                                     "and network adapter, and that it is asleep rather than shut down."));
        co_return;
    }
    setWake(id, generation, WakePhase::online, name + QStringLiteral(" is online."));
    // Runs after the record is set, so the follow-up already finds this desk online.
    if (onOnline) {
        try {
            auto following = onOnline();
            co_await std::move(following);
        } catch (...) {
            // The record stays online whatever the follow-up did.
        }
    }
}

} // namespace fv
