/*
 * Puts the hub's tab calls behind free functions and adds TabRef, which asks the desk at every
 * read whether the tab is still listed, so that a closed tab reads as none.
 */
#include "ui/tabs/tab_list.h"

#include "desk/desk.h"

namespace fv {

QList<SessionTab*> openTabs(Desk& hub)
{
    return hub.tabs();
}

QList<SessionTab*> allTabs(Desk& hub)
{
    QList<SessionTab*> tabs{&hub.ownTab()};
    tabs << openTabs(hub);
    return tabs;
}

bool isOpenTab(Desk& hub, const SessionTab* tab)
{
    // The own tab is ruled out explicitly, so closeOpenTab() returns without touching it.
    return tab && tab != &hub.ownTab() && hub.hasTab(*tab);
}

Desk& hubOf(SessionTab& tab)
{
    return tab.desk;
}

SessionTab& openTab(Desk& hub)
{
    return hub.openSession();
}

QCoro::Task<void> closeOpenTab(Desk& hub, SessionTab& tab)
{
    if (!isOpenTab(hub, &tab))
        co_return;
    auto closing = hub.closeSession(tab);
    co_await std::move(closing);
}

TabRef::TabRef(SessionTab* tab) : m_hub(tab ? &hubOf(*tab) : nullptr), m_tab(tab) {}

SessionTab* TabRef::get() const
{
    // m_hub clears itself when the desk is destroyed, so hasTab() is not called on a dead desk.
    if (!m_hub || !m_tab)
        return nullptr;
    return m_hub->hasTab(*m_tab) ? m_tab : nullptr;
}

QMetaObject::Connection onTabChanged(SessionTab& tab, QObject* receiver, std::function<void()> react)
{
    return QObject::connect(&tab.desk, &Desk::changed, receiver, [held = TabRef(tab), react = std::move(react)] {
        if (held)
            react();
    });
}

} // namespace fv
