#include "ui/tabs/tab_list.h"

#include "desk/desk.h"

#include <algorithm>

namespace fv {

QList<SessionTab*> openTabs(Desk& hub)
{
    QList<SessionTab*> tabs;
    for (Desk* child : hub.tabs())
        if (child)
            tabs << &child->ownTab();
    return tabs;
}

QList<SessionTab*> allTabs(Desk& hub)
{
    QList<SessionTab*> tabs{&hub.ownTab()};
    tabs << openTabs(hub);
    return tabs;
}

bool isOpenTab(Desk& hub, const SessionTab* tab)
{
    if (!tab)
        return false;
    const QList<SessionTab*> tabs = openTabs(hub);
    return std::find(tabs.begin(), tabs.end(), tab) != tabs.end();
}

Desk& hubOf(SessionTab& tab)
{
    Desk* hub = tab.desk.hubClient();
    return hub ? *hub : tab.desk;
}

SessionTab& openTab(Desk& hub)
{
    return hub.openSession().ownTab();
}

QCoro::Task<void> closeOpenTab(Desk& hub, SessionTab& tab)
{
    QPointer<Desk> child;
    for (Desk* open : hub.tabs())
        if (open && &open->ownTab() == &tab)
            child = open;
    if (!child)
        co_return;
    auto closing = hub.closeSession(*child);
    co_await std::move(closing);
}

TabRef::TabRef(SessionTab* tab) : m_hub(tab ? &hubOf(*tab) : nullptr), m_tab(tab) {}

SessionTab* TabRef::get() const
{
    if (!m_hub || !m_tab)
        return nullptr;
    if (m_tab == &m_hub->ownTab() || isOpenTab(*m_hub, m_tab))
        return m_tab;
    return nullptr;
}

QMetaObject::Connection onTabChanged(SessionTab& tab, QObject* receiver, std::function<void()> react)
{
    return QObject::connect(&tab.desk, &Desk::changed, receiver, [held = TabRef(tab), react = std::move(react)] {
        if (held)
            react();
    });
}

} // namespace fv
