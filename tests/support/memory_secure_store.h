#pragma once
#include "platform/secure_store.h"

#include <map>

namespace fv {

// In memory, for tests. `failing` makes every call fail as a locked keychain would.
class MemorySecureStore : public SecureStore {
public:
    QCoro::Task<SecureResult> read(QString key) override;
    QCoro::Task<SecureResult> write(QString key, QString value) override;
    QCoro::Task<SecureResult> remove(QString key) override;

    bool failing = false;
    std::map<QString, QString> records;
};

} // namespace fv
