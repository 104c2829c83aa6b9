#pragma once
// Whether the local pointer is over one of this application's windows and whether the
// application has the focus, reported on every change. The input helper keeps remote input
// off the application's own windows; a helper whose guard relies on the application ("app")
// gets these two facts through the desk (`Desk::hostWindowChanged`), other guards ignore them.
//
// Pointer events come from a `PointerRouter`: the application-wide filter over every top-level
// window of this process in the product, a double in tests.
#include <QObject>
#include <functional>
#include <optional>

namespace fv {

enum class Lifecycle;

struct PointerEvent {
    enum class Device { mouse, touch, other };
    enum class Kind { hover, down, move, up, cancel, removed };
    Device device = Device::mouse;
    Kind kind = Kind::move;
};

// Delivers every pointer event of the application's windows to the one registered route.
class PointerRouter {
public:
    using Route = std::function<void(const PointerEvent&)>;
    virtual ~PointerRouter() = default;
    virtual void addGlobalRoute(Route route) = 0;
    virtual void removeGlobalRoute() = 0;
};

// The application-wide event filter: enter, leave, mouse and touch events of every top-level
// window of this process.
class AppPointerRouter : public QObject, public PointerRouter {
    Q_OBJECT
public:
    explicit AppPointerRouter(QObject* parent = nullptr);
    ~AppPointerRouter() override;
    void addGlobalRoute(Route route) override;
    void removeGlobalRoute() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Route m_route;
};

class HostWindowTracker {
public:
    // Receives pointerInside and focused.
    using Callback = std::function<void(bool pointerInside, bool focused)>;

    // `currentState` gives the application's life-cycle state when tracking starts.
    HostWindowTracker(PointerRouter& router, Callback callback, std::function<Lifecycle()> currentState);
    ~HostWindowTracker();

    // Begins tracking (once): registers the route and reports the current state.
    void start();
    // Ends tracking (once): the route goes.
    void stop();
    // Every pointer event of the application's windows.
    void pointer(const PointerEvent& event);
    // The application's life-cycle state changed: focused only while resumed.
    void lifecycleChanged(Lifecycle state, bool force = false);

    bool pointerInside() const { return m_pointerInside; }
    bool focused() const { return m_focused; }
    bool started() const { return m_started; }

private:
    void set(bool pointerInside, bool focused, bool force = false);

    PointerRouter& m_router;
    Callback m_callback;
    std::function<Lifecycle()> m_currentState;
    bool m_pointerInside = false;
    bool m_focused = false;
    bool m_started = false;
};

} // namespace fv
