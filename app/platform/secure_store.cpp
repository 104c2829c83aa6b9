#include "platform/secure_store.h"

#include <QCoroDBusPendingReply>
#include <QCoroSignal>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <qt6keychain/keychain.h>

namespace fv {

namespace {
SecureResult failure(const QString& what)
{
    return {SecureResult::Status::Failed, {}, what};
}
SecureResult success(QString value = {})
{
    return {SecureResult::Status::Ok, std::move(value), {}};
}
SecureResult missing()
{
    return {SecureResult::Status::NotFound, {}, {}};
}

// Whether the Secret Service says that its default keyring, where the records are kept, is
// locked. QtKeychain reports a record of a locked keyring as missing when no prompt to unlock
// the keyring could be shown or the person dismissed it. No answer counts as unlocked.
QCoro::Task<bool> defaultKeyringLocked()
{
    const QString service = QStringLiteral("org.freedesktop.secrets");
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage alias = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/secrets"),
                                                        QStringLiteral("org.freedesktop.Secret.Service"),
                                                        QStringLiteral("ReadAlias"));
    alias << QStringLiteral("default");
    QDBusPendingReply<QDBusObjectPath> collection = bus.asyncCall(alias, 5000);
    co_await collection;
    if (!collection.isValid() || collection.value().path() == QLatin1String("/"))
        co_return false;
    QDBusMessage get = QDBusMessage::createMethodCall(
        service, collection.value().path(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    QDBusPendingReply<QDBusVariant> locked = bus.asyncCall(get, 5000);
    co_await locked;
    co_return locked.isValid() && locked.value().variant().toBool();
}

template <typename Job> QCoro::Task<void> runJob(Job* job)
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
    case QKeychain::EntryNotFound: {
        // A record of a locked keyring is unknown, not missing: whoever would write a new one
        // in its place would lose the old.
        auto checking = defaultKeyringLocked();
        if (co_await std::move(checking))
            co_return failure(QStringLiteral("The keyring is locked"));
        co_return missing();
    }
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
