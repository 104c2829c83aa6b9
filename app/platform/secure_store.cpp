#include "platform/secure_store.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

namespace fv {

namespace {
SecureResult failure(const QString& what) { return {SecureResult::Status::Failed, {}, what}; }
SecureResult success(QString value = {}) { return {SecureResult::Status::Ok, std::move(value), {}}; }
SecureResult missing() { return {SecureResult::Status::NotFound, {}, {}}; }

template <typename Job>
QCoro::Task<void> runJob(Job* job)
{
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
}
} // namespace

KeychainSecureStore::KeychainSecureStore(QString service) : m_service(std::move(service)) {}

QCoro::Task<SecureResult> KeychainSecureStore::read(QString key)
{
    std::unique_ptr<QKeychain::ReadPasswordJob> job(new QKeychain::ReadPasswordJob(m_service));
    job->setKey(key);
    co_await runJob(job.get());
    switch (job->error()) {
    case QKeychain::NoError:
        co_return success(job->textData());
    case QKeychain::EntryNotFound:
        co_return missing();
    default:
        co_return failure(job->errorString());
    }
}

QCoro::Task<SecureResult> KeychainSecureStore::write(QString key, QString value)
{
    std::unique_ptr<QKeychain::WritePasswordJob> job(new QKeychain::WritePasswordJob(m_service));
    job->setKey(key);
    job->setTextData(value);
    co_await runJob(job.get());
    if (job->error() != QKeychain::NoError)
        co_return failure(job->errorString());
    co_return success();
}

QCoro::Task<SecureResult> KeychainSecureStore::remove(QString key)
{
    std::unique_ptr<QKeychain::DeletePasswordJob> job(new QKeychain::DeletePasswordJob(m_service));
    job->setKey(key);
    co_await runJob(job.get());
    if (job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound)
        co_return success();
    co_return failure(job->errorString());
}

} // namespace fv
