#pragma once
// The update hint that "authenticated" carries, and the updater's start-up.
#include <nlohmann/json.hpp>

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

namespace fv {

// The update hint of the service and the updater's start-up, as the link drives them.
class UpdateService {
public:
    virtual ~UpdateService() = default;
    struct Hint {
        bool required = false;
        QString minimumVersion;
        QString latestVersion;
        QString downloadUrl;
        QString endpointKey;
    };
    std::optional<Hint> hint;

    // Takes the `update` value of "authenticated" for the endpoint key; never raises.
    virtual void setUpdate(const nlohmann::ordered_json& update, const QString& endpointKey, const QString& webOrigin);
    // Clears leftovers of an earlier update; `arguments` are the launch arguments.
    virtual QCoro::Task<void> startUpdates(QStringList arguments);
    // Called after every notification of the client.
    virtual void maybeAutoUpdate() {}
    bool updateRequired(const QString& endpointKey) const;
};

} // namespace fv
