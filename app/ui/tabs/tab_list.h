#pragma once
// The session tabs of a desk as the screens reach them: the desk's own tab (the hub's slot)
// first, then the tabs opened beside it, in the desk's order. The screens find, open, close
// and hold tabs only through these helpers.
#include <QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QPointer>

#include <functional>

class QObject;

namespace fv {

class Desk;
class SessionTab;

// The tabs opened beside the desk's own, in the desk's order.
QList<SessionTab*> openTabs(Desk& hub);
// The desk's own tab, then the open tabs.
QList<SessionTab*> allTabs(Desk& hub);
// `tab` is one of the open tabs of `hub` (the own tab is not).
bool isOpenTab(Desk& hub, const SessionTab* tab);
// The desk whose tab list holds `tab`.
Desk& hubOf(SessionTab& tab);
// Opens a tab beside the desk's own; it reads "Ready to connect".
SessionTab& openTab(Desk& hub);
// Closes one of the open tabs of `hub` (nothing for any other): its session ends with the
// tab's own stop code first. A failing end passes to the caller and the tab stays.
QCoro::Task<void> closeOpenTab(Desk& hub, SessionTab& tab);

// A tab held across an await or a queued call. It reads as none once the tab has left its
// desk's list, or the desk is gone.
class TabRef {
public:
    TabRef() = default;
    TabRef(SessionTab* tab);
    TabRef(SessionTab& tab) : TabRef(&tab) {}
    SessionTab* get() const;
    SessionTab* operator->() const { return get(); }
    SessionTab& operator*() const { return *get(); }
    operator SessionTab*() const { return get(); }
    bool isNull() const { return get() == nullptr; }
    // A tab was held and has gone since.
    bool expired() const { return m_tab && !get(); }

private:
    QPointer<Desk> m_hub;
    SessionTab* m_tab = nullptr;
};

// Runs `react` on every change of the desk of `tab` while `receiver` lives and the tab is
// still its desk's: a screen bound to a tab never reads a closed one.
QMetaObject::Connection onTabChanged(SessionTab& tab, QObject* receiver, std::function<void()> react);

} // namespace fv
