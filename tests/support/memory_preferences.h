#pragma once
#include "platform/preferences.h"

#include <map>

namespace fv {

// In memory, for tests; failWrites makes every write fail, failReads makes every read throw.
class MemoryPreferences : public Preferences {
public:
    std::optional<PrefValue> value(const QString& key) const override;
    bool setValue(const QString& key, const PrefValue& value) override;
    bool remove(const QString& key) override;
    QStringList keys() const override;

    bool failWrites = false;
    bool failReads = false;

private:
    std::map<QString, PrefValue> m_values;
};

} // namespace fv
