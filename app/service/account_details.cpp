// The account's details and desks from the service, and the address-book calls.
#include "service/account_state.h"

#include "platform/async.h"
#include "platform/clock.h"
#include "service/api_error.h"
#include "service/desk_identity.h"
#include "text/desk_ids.h"
#include "text/text_rules.h"

#include <QPointer>
#include <QUrl>

namespace fv {

using Json = nlohmann::ordered_json;

namespace {

// An address-book entry's id as one path segment: every character that could end or split
// the segment ("/", "?", "#", "%") is percent-encoded.
QString entryPath(const QString& entryId)
{
    return QStringLiteral("/v1/address-book/") + QString::fromLatin1(QUrl::toPercentEncoding(entryId));
}

Json entryBody(const QString& deskId, const QString& name)
{
    // The name is trimmed, so " Office " is sent as "Office" and a name of spaces alone as an
    // empty text.
    return Json{{"publicId", normalizeDeskId(deskId).toStdString()}, {"name", name.trimmed().toStdString()}};
}

} // namespace

QList<AccountDevice> AccountState::accountDevices() const
{
    // The stored list counts only for the endpoint it is recorded under: when the API points
    // elsewhere, or no endpoint is recorded, the list reads as empty.
    return m_accountEndpoint && *m_accountEndpoint == m_api.endpointKey() ? m_accountDevices : QList<AccountDevice>();
}

QList<AccountDevice> AccountState::otherAccountDevices() const
{
    const QString deviceId = m_identity.deviceId();
    const QString publicId = m_identity.publicId();
    QList<AccountDevice> out;
    for (const AccountDevice& device : accountDevices()) {
        // This desk is recognised by its device id if it has one, and by its public id only when
        // it has none. With neither known, no device is left out.
        if (!deviceId.isEmpty() ? device.deviceId == deviceId : !publicId.isEmpty() && device.publicId == publicId)
            continue;
        out.append(device);
    }
    return out;
}

// Searches the list without this desk, so an id that belongs to this desk alone gives nothing.
std::optional<AccountDevice> AccountState::accountDeskById(const QString& deskId) const
{
    const QString wanted = removeJsSpace(deskId);
    for (const AccountDevice& device : otherAccountDevices())
        if (device.publicId == wanted)
            return device;
    return std::nullopt;
}

QCoro::Task<void> AccountState::refreshAccount()
{
    if (!accountsOn() || !signedIn())
        co_return;
    // Endpoint and token are noted before the request, to tell afterwards whether the answer still
    // belongs to the current sign-in. The time is also taken before it, so the desk is told when
    // the reading began and not when it ended.
    const QString key = m_api.endpointKey();
    const QString token = m_accountToken;
    const qint64 since = m_clock.nowMs();
    QPointer<AccountState> self(this);
    // The pointer is tested first, because the object may be destroyed during the await and its
    // members can be read only while it lives.
    const auto unchanged = [&] { return self && m_api.endpointKey() == key && m_accountToken == token; };
    Json answer;
    std::exception_ptr failure;
    try {
        auto reading = m_api.call(QStringLiteral("GET"), QStringLiteral("/v1/auth/me"), std::nullopt, ApiAuth::account);
        answer = co_await std::move(reading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A failure for a former endpoint or token ends quietly: it must not overwrite the error
        // text of the current sign-in, and the caller gets no exception.
        if (!unchanged())
            co_return;
        bool signInRequired = false;
        // Thrown again just to look at its type and code; this inner throw does not leave the
        // block.
        try {
            std::rethrow_exception(failure);
        } catch (const ApiError& error) {
            signInRequired = error.code == QLatin1String("SIGN_IN_REQUIRED");
        } catch (...) {
        }
        // SIGN_IN_REQUIRED leaves the error text empty, other failures fill it. The caller
        // receives the exception in both cases, after changed() has told listeners about the new
        // text.
        m_accountDevicesError = signInRequired ? QString() : signInErrorText(failure);
        Q_EMIT changed();
        std::rethrow_exception(failure);
    }
    if (!unchanged())
        co_return;
    m_accountDevicesError.clear();
    // When parseMe gives nothing, the former account and devices stay as they were, while the
    // error text is cleared and the two-step state is still taken from this answer.
    if (const auto details = parseMe(answer)) {
        m_account = details->account;
        m_accountDevices = details->devices;
        if (m_desk)
            m_desk->accountDevicesRead(m_accountDevices, since);
    }
    m_twoStepEnabled = twoStepEnabledOf(answer);
    Q_EMIT changed();
}

QCoro::Task<void> AccountState::saveDevice(QString deskId, QString name)
{
    QPointer<AccountState> self(this);
    {
        auto saving = m_api.call(QStringLiteral("POST"), QStringLiteral("/v1/address-book"), entryBody(deskId, name),
                                 ApiAuth::device);
        co_await std::move(saving);
    }
    // The lists are read again only after the service has accepted the entry; a failed request
    // throws before this point. The object may have gone during the await, and then the entry is
    // saved but nothing is refreshed.
    if (self && m_desk) {
        auto refreshing = m_desk->refreshLists();
        co_await std::move(refreshing);
    }
}

// The body holds both the desk id and the name, so a caller that changes one passes the other as
// it stands.
QCoro::Task<void> AccountState::updateDevice(QString entryId, QString deskId, QString name)
{
    QPointer<AccountState> self(this);
    {
        auto updating = m_api.call(QStringLiteral("PATCH"), entryPath(entryId), entryBody(deskId, name),
                                   ApiAuth::device);
        co_await std::move(updating);
    }
    if (self && m_desk) {
        auto refreshing = m_desk->refreshLists();
        co_await std::move(refreshing);
    }
}

// Takes the id of the address-book entry, not of the desk; it travels in the path and the request
// has no body.
QCoro::Task<void> AccountState::removeDevice(QString entryId)
{
    QPointer<AccountState> self(this);
    {
        auto removing = m_api.call(QStringLiteral("DELETE"), entryPath(entryId), std::nullopt, ApiAuth::device);
        co_await std::move(removing);
    }
    if (self && m_desk) {
        auto refreshing = m_desk->refreshLists();
        co_await std::move(refreshing);
    }
}

} // namespace fv
