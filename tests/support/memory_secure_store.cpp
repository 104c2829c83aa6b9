/*
 * Keeps the secrets in a plain map that tests can read or fill directly; each call checks the
 * failure switch first, so a failing write or remove leaves the records as they were.
 */
#include "support/memory_secure_store.h"

namespace fv {

namespace {
SecureResult unavailable()
{
    return {SecureResult::Status::Failed, {}, QStringLiteral("keychain unavailable")};
}
} // namespace

QCoro::Task<SecureResult> MemorySecureStore::read(QString key)
{
    if (failing)
        co_return unavailable();
    auto it = records.find(key);
    if (it == records.end())
        co_return SecureResult{SecureResult::Status::NotFound, {}, {}};
    co_return SecureResult{SecureResult::Status::Ok, it->second, {}};
}

QCoro::Task<SecureResult> MemorySecureStore::write(QString key, QString value)
{
    if (failing)
        co_return unavailable();
    records[key] = value;
    co_return SecureResult{SecureResult::Status::Ok, {}, {}};
}

QCoro::Task<SecureResult> MemorySecureStore::remove(QString key)
{
    if (failing)
        co_return unavailable();
    // Erasing an absent key does nothing, so removing twice still answers Ok, unlike read, which
    // reports NotFound.
    records.erase(key);
    co_return SecureResult{SecureResult::Status::Ok, {}, {}};
}

} // namespace fv
