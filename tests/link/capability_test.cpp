// Capabilities: wire names, the sets built from the service's lists, and what this build offers.
#include "text/capability.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace {

using fv::Capability;
using fv::CapabilitySet;

// Turns literals into the string list that the expectations compare with. An empty pair of braces
// gives an empty list, which the cases with nothing kept rely on.
QStringList list(std::initializer_list<const char*> names)
{
    QStringList out;
    for (const char* name : names)
        out << QString::fromLatin1(name);
    return out;
}

TEST(Capability, WireNamesReadBackAndNothingElseParses)
{
    // Parsing is exact: neither the capitals of "Input.Control" nor the trailing space of
    // "input.control " is forgiven, and the bare prefix "input" is no name either.
    const struct {
        const char* name;
        std::optional<Capability> parsed;
    } cases[] = {
        {"screen.view", Capability::screenView},
        {"chat", Capability::chat},
        {"files.send", Capability::filesSend},
        {"files.receive", Capability::filesReceive},
        {"clipboard.write", Capability::clipboardWrite},
        {"clipboard.read", Capability::clipboardRead},
        {"input.control", Capability::inputControl},
        {"audio.listen", Capability::audioListen},
        {"Input.Control", std::nullopt},
        {"input.control ", std::nullopt},
        {"input", std::nullopt},
        {"video.view", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const QString name = QString::fromLatin1(c.name);
        EXPECT_EQ(fv::parseCapability(name), c.parsed) << c.name;
        // The way back from value to name can only be checked for names that parsed; a refused row
        // has no value to ask for.
        if (c.parsed) {
            EXPECT_EQ(fv::wireName(*c.parsed), name);
        }
    }
}

TEST(Capability, SetsFromTheWireKeepKnownNamesOnceInTheirOrder)
{
    // Unknown names are dropped without spoiling the rest, and the first place of a repeated name
    // counts: chat, chat, screen.view, chat becomes chat, screen.view.
    const struct {
        std::initializer_list<const char*> wire;
        std::initializer_list<const char*> kept;
    } cases[] = {
        {{"input.control", "screen.view"}, {"input.control", "screen.view"}},
        {{"screen.view", "teleport", "input.control"}, {"screen.view", "input.control"}},
        {{"chat", "chat", "screen.view", "chat"}, {"chat", "screen.view"}},
        {{"SCREEN.VIEW", ""}, {}},
        {{}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CapabilitySet::fromWire(list(c.wire)).wireNames(), list(c.kept));
}

TEST(Capability, SetEditsKeepOrderAndIntersectInOwnOrder)
{
    CapabilitySet set{Capability::inputControl, Capability::screenView};
    // Inserting a member again neither doubles nor moves it, so input.control stays first and the
    // new chat goes to the end.
    set.insert(Capability::inputControl);
    set.insert(Capability::chat);
    EXPECT_EQ(set.wireNames(), list({"input.control", "screen.view", "chat"}));
    set.remove(Capability::screenView);
    EXPECT_EQ(set.wireNames(), list({"input.control", "chat"}));
    EXPECT_TRUE(set.contains(QStringLiteral("chat")));
    EXPECT_FALSE(set.contains(QStringLiteral("teleport")));
    // This set names chat before input.control, so the result shows that the order comes from the
    // set the call is made on. audio.listen is missing there and drops out.
    const CapabilitySet other{Capability::chat, Capability::audioListen, Capability::inputControl};
    EXPECT_EQ(set.intersected(other).wireNames(), list({"input.control", "chat"}));
}

TEST(Capability, ThisBuildOffersAndAsksForViewControlAndSound)
{
    EXPECT_EQ(fv::hostSideCapabilities(), list({"screen.view", "input.control", "audio.listen"}));
    EXPECT_EQ(fv::controllerCapabilities(), list({"screen.view", "input.control", "audio.listen"}));
    // A desk that turns file transfer on offers and asks for it in the places of the order.
    EXPECT_EQ(fv::hostSideCapabilities(true),
              list({"screen.view", "files.send", "files.receive", "input.control", "audio.listen"}));
    // The controller's list has the two file names after input.control, while the host's has them
    // before it, so the two lists are not interchangeable once files are on.
    EXPECT_EQ(fv::controllerCapabilities(true),
              list({"screen.view", "input.control", "files.send", "files.receive", "audio.listen"}));
    EXPECT_TRUE(fv::hostSideBuilt(QStringLiteral("audio.listen")));
    // "chat" parses as a capability but is not built on the host side; "teleport" is no capability
    // at all. Both simply give false.
    EXPECT_FALSE(fv::hostSideBuilt(QStringLiteral("chat")));
    EXPECT_FALSE(fv::hostSideBuilt(QStringLiteral("teleport")));
}

} // namespace
