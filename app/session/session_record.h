#pragma once
// The terms of a session fixed when its request arrived, and the rules every later copy of
// the session must keep.
#include <nlohmann/json.hpp>

#include <QString>
#include <QStringList>

namespace fv {

struct SessionRecord {
    QString id;
    QString mode; // "attended" or "unattended"
    QString hostDeviceId;
    QString controllerDeviceId;
    QStringList allowed; // capabilities the host allowed, in the order they were allowed

    static SessionRecord of(const nlohmann::ordered_json& session);
    // "unattended" when the map's `mode` is exactly that string, else "attended".
    static QString modeOf(const nlohmann::ordered_json& session);
    // Same id, mode and device ids (text forms).
    bool matches(const nlohmann::ordered_json& session) const;
    // The strings of a list that are in `allowed`, in list order and each once; empty for
    // any other value.
    QStringList narrow(const nlohmann::ordered_json& value) const;
};

// Text form of a session map's member: a string as it is, a missing member as a marker that
// no string can equal, other values as their JSON text.
QString sessionKeyText(const nlohmann::ordered_json& session, const char* key);

} // namespace fv
