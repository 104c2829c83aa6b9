/*
 * Keeps one counter per client address and one total; admit() raises both and release() lowers
 * both, so release() belongs only after an admit() that returned true.
 */
#include "client_limit.h"

namespace fv::dev {

ClientLimit::ClientLimit(int maxPerClient, int maxTotal) : m_maxPerClient(maxPerClient), m_maxTotal(maxTotal) {}

QHostAddress ClientLimit::key(const QHostAddress& client)
{
    // An IPv4 client reaching a dual-stack socket is the same client as over IPv4.
    bool ipv4 = false;
    const quint32 address = client.toIPv4Address(&ipv4);
    return ipv4 ? QHostAddress(address) : client;
}

bool ClientLimit::admit(const QHostAddress& client)
{
    int& n = m_counts[key(client)];
    if (n >= m_maxPerClient || m_total >= m_maxTotal) {
        // The lookup above inserted a zero entry for an unknown client; without this removal,
        // refused addresses would pile up in the hash.
        if (n == 0)
            m_counts.remove(key(client));
        return false;
    }
    ++n;
    ++m_total;
    return true;
}

void ClientLimit::release(const QHostAddress& client)
{
    const auto it = m_counts.find(key(client));
    if (it == m_counts.end())
        return;
    --m_total;
    if (--*it <= 0)
        m_counts.erase(it);
}

int ClientLimit::count(const QHostAddress& client) const
{
    return m_counts.value(key(client));
}

} // namespace fv::dev
