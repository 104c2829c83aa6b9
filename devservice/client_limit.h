#pragma once
// How many connections each client address holds open, so that no client can take every file
// descriptor of the service. A connection is counted from its acceptance until its TCP connection
// ends, whether it stays HTTP or becomes a signaling link.
#include <QHash>
#include <QHostAddress>

namespace fv::dev {

class ClientLimit {
public:
    ClientLimit(int maxPerClient, int maxTotal);

    // Counts a new connection of `client`; false, counting nothing, when the client or the service
    // already holds as many as it may.
    bool admit(const QHostAddress& client);
    void release(const QHostAddress& client);
    int count(const QHostAddress& client) const;
    int total() const { return m_total; }

private:
    static QHostAddress key(const QHostAddress& client);

    int m_maxPerClient;
    int m_maxTotal;
    int m_total = 0;
    QHash<QHostAddress, int> m_counts;
};

} // namespace fv::dev
