#pragma once
// The capabilities a session can carry: one type, the wire names in one table, and which
// sides of each this build has. A desk advertises, offers and grants only what it has, and a
// controller asks only for what it can use: a feature marks its sides in the table when its
// host or controller side is built.
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <optional>
#include <vector>

namespace fv {

enum class Capability {
    screenView,
    chat,
    filesSend,
    filesReceive,
    clipboardWrite,
    clipboardRead,
    inputControl,
    audioListen,
};

// The wire name ("input.control" for inputControl).
QString wireName(Capability capability);
// The capability of a wire name; none for any other text (names are exact, case included).
std::optional<Capability> parseCapability(const QString& name);

// Whether this desk can grant `capability` as a host at all (whatever its helpers say now).
bool hostSideBuilt(Capability capability);
bool hostSideBuilt(const QString& capability);
bool fileCapability(Capability capability);
// "chat", "clipboard.read" or "clipboard.write".
bool talkCapability(Capability capability);
// The capabilities whose host side is built, in the order a desk advertises them; with
// `files`, file transfer too, with `talk` chat and clipboard text.
QStringList hostSideCapabilities(bool files = false, bool talk = false);
// What a controller of this build asks a host for, in the order of a session request; with
// `files`, file transfer too, with `talk` chat and clipboard text.
QStringList controllerCapabilities(bool files = false, bool talk = false);

// A set of capabilities that keeps the order in which they were added: lists go back on the
// wire in the order the service or the user gave them.
class CapabilitySet {
public:
    CapabilitySet() = default;
    CapabilitySet(std::initializer_list<Capability> capabilities);

    // The known names of `names`, each once and in list order; unknown names are left out.
    static CapabilitySet fromWire(const QStringList& names);

    bool contains(Capability capability) const;
    bool contains(const QString& name) const;
    bool empty() const { return m_items.empty(); }
    std::size_t size() const { return m_items.size(); }
    void insert(Capability capability);
    void remove(Capability capability);
    // The members that are also in `other`, in this set's order.
    CapabilitySet intersected(const CapabilitySet& other) const;
    // The wire names, in order.
    QStringList wireNames() const;

    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }
    bool operator==(const CapabilitySet&) const = default;

private:
    std::vector<Capability> m_items;
};

} // namespace fv
