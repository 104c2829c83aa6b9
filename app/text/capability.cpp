#include "text/capability.h"

#include <algorithm>

namespace fv {

namespace {

// One capability, its wire name and the sides of it this build has: the host side grants it
// and acts on it, the controller side asks for it and uses it. Rows in the order a desk
// advertises them.
struct CapabilityRow {
    Capability capability;
    const char* name;
    bool hostSide;
    bool controllerSide;
};

constexpr CapabilityRow rows[] = {
    {Capability::screenView, "screen.view", true, true},
    // Built on both sides, offered and asked for only where the desk turns chat and clipboard
    // text on (until the screens show them).
    {Capability::chat, "chat", false, false},
    // Built on both sides, offered and asked for only where the desk turns file transfer on
    // (until the screens show transfers).
    {Capability::filesSend, "files.send", false, false},
    {Capability::filesReceive, "files.receive", false, false},
    {Capability::clipboardWrite, "clipboard.write", false, false},
    {Capability::clipboardRead, "clipboard.read", false, false},
    // Granted only while the input helper works.
    {Capability::inputControl, "input.control", true, true},
    // Granted only while the audio guard allows sharing this computer's sound; a controller
    // always asks for it and plays the sound a host sends.
    {Capability::audioListen, "audio.listen", true, true},
};

// The order in which a session request names the capabilities.
constexpr Capability requestOrder[] = {Capability::screenView,     Capability::inputControl, Capability::chat,
                                       Capability::filesSend,      Capability::filesReceive, Capability::clipboardRead,
                                       Capability::clipboardWrite, Capability::audioListen};

const CapabilityRow& rowOf(Capability capability)
{
    return *std::find_if(std::begin(rows), std::end(rows),
                         [&](const CapabilityRow& row) { return row.capability == capability; });
}

} // namespace

QString wireName(Capability capability)
{
    return QString::fromLatin1(rowOf(capability).name);
}

std::optional<Capability> parseCapability(const QString& name)
{
    for (const CapabilityRow& row : rows)
        if (name == QLatin1String(row.name))
            return row.capability;
    return std::nullopt;
}

bool hostSideBuilt(Capability capability)
{
    return rowOf(capability).hostSide;
}

bool hostSideBuilt(const QString& capability)
{
    const auto known = parseCapability(capability);
    return known && hostSideBuilt(*known);
}

bool fileCapability(Capability capability)
{
    return capability == Capability::filesSend || capability == Capability::filesReceive;
}

bool talkCapability(Capability capability)
{
    return capability == Capability::chat || capability == Capability::clipboardRead
        || capability == Capability::clipboardWrite;
}

QStringList hostSideCapabilities(bool files, bool talk)
{
    QStringList out;
    for (const CapabilityRow& row : rows)
        if (row.hostSide || (files && fileCapability(row.capability)) || (talk && talkCapability(row.capability)))
            out << QString::fromLatin1(row.name);
    return out;
}

QStringList controllerCapabilities(bool files, bool talk)
{
    QStringList out;
    for (Capability capability : requestOrder)
        if (rowOf(capability).controllerSide || (files && fileCapability(capability))
            || (talk && talkCapability(capability)))
            out << wireName(capability);
    return out;
}

CapabilitySet::CapabilitySet(std::initializer_list<Capability> capabilities)
{
    for (Capability capability : capabilities)
        insert(capability);
}

CapabilitySet CapabilitySet::fromWire(const QStringList& names)
{
    CapabilitySet out;
    for (const QString& name : names)
        if (const auto capability = parseCapability(name))
            out.insert(*capability);
    return out;
}

bool CapabilitySet::contains(Capability capability) const
{
    return std::find(m_items.begin(), m_items.end(), capability) != m_items.end();
}

bool CapabilitySet::contains(const QString& name) const
{
    const auto capability = parseCapability(name);
    return capability && contains(*capability);
}

void CapabilitySet::insert(Capability capability)
{
    if (!contains(capability))
        m_items.push_back(capability);
}

void CapabilitySet::remove(Capability capability)
{
    m_items.erase(std::remove(m_items.begin(), m_items.end(), capability), m_items.end());
}

CapabilitySet CapabilitySet::intersected(const CapabilitySet& other) const
{
    CapabilitySet out;
    for (Capability capability : m_items)
        if (other.contains(capability))
            out.m_items.push_back(capability);
    return out;
}

QStringList CapabilitySet::wireNames() const
{
    QStringList out;
    for (Capability capability : m_items)
        out << wireName(capability);
    return out;
}

} // namespace fv
