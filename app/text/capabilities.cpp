/*
 * Answers from the capabilityBuilds table what this build can grant as a host and ask for as a
 * controller. Host lists keep the table's order, while the controller's list follows requestOrder,
 * so a new capability needs an entry in both to be asked for.
 */
#include "text/capabilities.h"

#include <algorithm>

namespace fv {

namespace {

// The order in which a session request names the capabilities.
constexpr const char* requestOrder[] = {"screen.view",     "input.control", "chat",           "files.send", "files.receive",
                                        "clipboard.read", "clipboard.write", "audio.listen"};

// The pointer leads into the constant table and stays valid; null means the name isn't there.
const CapabilityBuild* find(QLatin1String name)
{
    const auto it = std::find_if(std::begin(capabilityBuilds), std::end(capabilityBuilds),
                                 [&](const CapabilityBuild& entry) { return name == QLatin1String(entry.name); });
    return it == std::end(capabilityBuilds) ? nullptr : it;
}

} // namespace

bool hostSideBuilt(const QString& capability)
{
    return std::any_of(std::begin(capabilityBuilds), std::end(capabilityBuilds),
                       [&](const CapabilityBuild& entry) { return entry.hostSide && capability == QLatin1String(entry.name); });
}

QStringList hostSideCapabilities()
{
    QStringList out;
    for (const CapabilityBuild& entry : capabilityBuilds)
        if (entry.hostSide)
            out << QString::fromLatin1(entry.name);
    return out;
}

QStringList controllerCapabilities()
{
    QStringList out;
    // With the table as it stands, this gives screen.view and input.control.
    for (const char* name : requestOrder)
        if (const CapabilityBuild* entry = find(QLatin1String(name)); entry && entry->controllerSide)
            out << QString::fromLatin1(name);
    return out;
}

} // namespace fv
