#pragma once
// The capabilities a session can carry, by their wire names, and which of them this build has.
// A desk advertises, offers and grants only what it has, and a controller asks only for what
// it can use: a feature adds its words to the table below when its host or controller side
// is built.
#include <QString>
#include <QStringList>

namespace fv {

// One capability and the sides of it this build has: the host side grants it and acts on it,
// the controller side asks for it and uses it.
struct CapabilityBuild {
    const char* name;
    bool hostSide;
    bool controllerSide;
};

// Every capability, in the order a desk advertises them.
inline constexpr CapabilityBuild capabilityBuilds[] = {
    {"screen.view", true, true},
    {"chat", false, false},
    {"files.send", false, false},
    {"files.receive", false, false},
    {"clipboard.write", false, false},
    {"clipboard.read", false, false},
    // Granted only while the input helper works.
    {"input.control", true, true},
    // Granted only while the audio guard allows sharing this computer's sound; the controller
    // has no way yet to listen to a host's sound.
    {"audio.listen", true, false},
};

// Whether this desk can grant `capability` as a host at all (whatever its helpers say now).
bool hostSideBuilt(const QString& capability);
// The capabilities whose host side is built, in the order a desk advertises them.
QStringList hostSideCapabilities();
// What a controller of this build asks a host for, in the order of a session request.
QStringList controllerCapabilities();

} // namespace fv
