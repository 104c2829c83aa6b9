#pragma once
// The secure store: string values by key in the system keychain. A read tells a missing
// record apart from a keychain that failed; there is never a plaintext fallback.
#include <QCoroTask>
#include <QString>
#include <map>

namespace fv {

struct SecureResult {
    enum class Status { Ok, NotFound, Failed };
    Status status = Status::Failed;
    QString value; // the value read (Ok on read)
    QString error; // what failed (Failed); never holds the secret

    bool ok() const { return status == Status::Ok; }
    bool notFound() const { return status == Status::NotFound; }
    bool failed() const { return status == Status::Failed; }
};

class SecureStore {
public:
    virtual ~SecureStore() = default;
    virtual QCoro::Task<SecureResult> read(QString key) = 0;
    virtual QCoro::Task<SecureResult> write(QString key, QString value) = 0;
    // Removing a missing record succeeds.
    virtual QCoro::Task<SecureResult> remove(QString key) = 0;
};

// The Secret Service (through QtKeychain), under one service name.
class KeychainSecureStore : public SecureStore {
public:
    explicit KeychainSecureStore(QString service = QStringLiteral("Farolivent"));
    QCoro::Task<SecureResult> read(QString key) override;
    QCoro::Task<SecureResult> write(QString key, QString value) override;
    QCoro::Task<SecureResult> remove(QString key) override;

private:
    QString m_service;
};

} // namespace fv
