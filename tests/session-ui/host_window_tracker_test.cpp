// The host window tracker: one route however often it starts, each change of the pointer or
// the focus reported once, and the application's filter seeing the events of its windows.
#include "ui/session/host_window_tracker.h"
#include "ui/shell/desk_shell.h"

#include <QApplication>
#include <QEnterEvent>
#include <QEvent>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

using namespace fv;

namespace {

// Keeps the registered route so that a test can call it directly, and counts registrations to show
// that repeated starts and stops have no further effect.
struct RouterDouble : PointerRouter {
    int added = 0;
    int removed = 0;
    Route route;
    void addGlobalRoute(Route r) override
    {
        ++added;
        route = std::move(r);
    }
    void removeGlobalRoute() override
    {
        ++removed;
        // An empty route is how a test sees that the tracker has let go.
        route = nullptr;
    }
};

struct Report {
    bool pointerInside;
    bool focused;
    bool operator==(const Report&) const = default;
};

struct Tracked {
    // The router, the reports and the state stand before the tracker because its constructor takes
    // the router and its callbacks use the other two. The callbacks capture this, so the struct
    // must not be moved after construction.
    RouterDouble router;
    std::vector<Report> reports;
    Lifecycle state = Lifecycle::resumed;
    HostWindowTracker tracker{router,
                              [this](bool inside, bool focused) {
                                  reports.push_back({inside, focused});
                              },
                              [this] { return state; }};
    // Needs a started tracker: the route is empty before start() and after stop(), and calling it
    // then would throw.
    void event(PointerEvent::Device device, PointerEvent::Kind kind) { router.route(PointerEvent{device, kind}); }
};

using Device = PointerEvent::Device;
using Kind = PointerEvent::Kind;

TEST(HostWindowTracker, StartingTwiceRegistersOneRouteAndReportsTheFirstStateOnce)
{
    Tracked t;
    // Not resumed means not focused, and no pointer has been seen yet, so the first report is
    // {false, false}.
    t.state = Lifecycle::inactive;
    t.tracker.start();
    t.tracker.start();
    EXPECT_EQ(t.router.added, 1);
    // The first state is reported even though it equals the initial one.
    EXPECT_EQ(t.reports, (std::vector<Report>{{false, false}}));
    t.tracker.stop();
    t.tracker.stop();
    EXPECT_EQ(t.router.removed, 1);
    EXPECT_FALSE(t.router.route);
}

TEST(HostWindowTracker, EachChangeIsReportedOnce)
{
    const struct {
        const char* name;
        std::function<void(Tracked&)> steps;
        std::vector<Report> reports; // after the first state
    } cases[] = {
        {"moving inside after leaving",
         [](Tracked& t) {
             // The hover enters and gives {true, true}, the removal gives {false, true}, and of
             // the three moves only the first changes anything, so three reports come from five
             // events.
             t.event(Device::mouse, Kind::hover);
             t.event(Device::mouse, Kind::removed);
             for (int i = 0; i < 3; ++i)
                 t.event(Device::mouse, Kind::move);
         },
         {{true, true}, {false, true}, {true, true}}},
        {"another application and back",
         [](Tracked& t) {
             t.event(Device::mouse, Kind::move);
             // Losing the focus gives {true, false}. Paused is still unfocused and adds nothing;
             // resumed gives {true, true}. The pointer counts as inside throughout.
             t.tracker.lifecycleChanged(Lifecycle::inactive);
             t.tracker.lifecycleChanged(Lifecycle::paused);
             t.tracker.lifecycleChanged(Lifecycle::resumed);
         },
         {{true, true}, {true, false}, {true, true}}},
        {"a finger lifted or cancelled is no longer inside",
         [](Tracked& t) {
             // A finger is gone once it is lifted or cancelled, so each of the four touch events
             // flips the state. A mouse stays where it is when its button is released, so the last
             // event reports inside.
             t.event(Device::touch, Kind::down);
             t.event(Device::touch, Kind::up);
             t.event(Device::touch, Kind::move);
             t.event(Device::touch, Kind::cancel);
             t.event(Device::mouse, Kind::up);
         },
         {{true, true}, {false, true}, {true, true}, {false, true}, {true, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tracked t;
        t.tracker.start();
        // Drops the {false, true} reported at the start, so the expected lists hold the steps' own
        // changes.
        t.reports.clear();
        c.steps(t);
        EXPECT_EQ(t.reports, c.reports);
    }
}

TEST(HostWindowTracker, TheApplicationFilterSeesEveryTopLevelWindowAndStopsWithTheRoute)
{
    AppPointerRouter router;
    std::vector<Report> reports;
    HostWindowTracker tracker(
        router,
        [&](bool inside, bool focused) {
            reports.push_back({inside, focused});
        },
        [] { return Lifecycle::resumed; });
    // Started before any window exists: the filter belongs to the application, so windows created
    // later are covered as well.
    tracker.start();
    QWidget main;
    QWidget second; // another top-level window of the same process (a dialog, a file picker)
    main.show();
    second.show();
    // A top-level widget has its QWindow only once it has been shown, and the events below are
    // sent to that window.
    ASSERT_TRUE(main.windowHandle() && second.windowHandle());
    const auto send = [](QWidget& w, QEvent::Type type) {
        if (type == QEvent::Enter) {
            // An enter event has its own class with positions; a plain QEvent of this type would
            // break a receiver that casts it.
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            QCoreApplication::sendEvent(w.windowHandle(), &enter);
        } else {
            QEvent event(type);
            QCoreApplication::sendEvent(w.windowHandle(), &event);
        }
    };
    send(main, QEvent::Enter);
    send(main, QEvent::Leave);
    send(second, QEvent::Enter);
    // The first entry comes from start(), then follow entering main, leaving it, and entering
    // second.
    EXPECT_EQ(reports, (std::vector<Report>{{false, true}, {true, true}, {false, true}, {true, true}}));
    tracker.stop();
    send(second, QEvent::Leave);
    // While the tracker was running, this leave would have added a fifth report, {false, true}.
    EXPECT_EQ(reports.size(), 4u);
}

} // namespace
