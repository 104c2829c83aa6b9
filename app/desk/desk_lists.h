#pragma once
// The lists a desk reads from the service: the address book and the session history (read
// together by a refresh, the history numbered by a generation), the requests missed while the
// desk was away (from the service's `authenticated` answer). Every change is reported through
// `changed`.
#include "desk/missed_requests.h"

#include <nlohmann/json.hpp>

#include <QStringList>
#include <QtGlobal>
#include <functional>
#include <optional>

namespace fv {

class DeskLists {
public:
    using Json = nlohmann::ordered_json;

    // The address book counts as stale this long after it was read.
    static constexpr qint64 addressBookFreshMs = 15'000;

    explicit DeskLists(std::function<void()> changed = {});

    const Json& addressBook() const { return m_addressBook; }
    const Json& sessionHistory() const { return m_sessionHistory; }
    // When the address book was last asked for (ms since the epoch), none before the first time.
    std::optional<qint64> addressBookAt() const { return m_addressBookAt; }
    // Counts the reads of the session history; a reader compares it to tell a newer read.
    int historyGeneration() const { return m_historyGeneration; }
    const QList<MissedRequest>& missed() const { return m_missed; }

    // The address book was never read or was read more than 15 s before `nowMs`.
    bool addressBookStale(qint64 nowMs) const;

    // A read of the address book was answered at `nowMs`: the next history read gets a new
    // generation, which is returned.
    int addressBookRead(qint64 nowMs);
    // The answers of a refresh: the address book as the service sends it (a list, or an object
    // with `entries` or `devices`; anything else is an empty book) and the checked history.
    void setLists(const Json& addressBookAnswer, Json sessionHistory);
    // The missed requests of an `authenticated` answer (read by `parseMissed`).
    void setMissed(const Json& missed);
    void clearMissed();

private:
    void notify();

    std::function<void()> m_changed;
    Json m_addressBook = Json::array();
    Json m_sessionHistory = Json::array();
    std::optional<qint64> m_addressBookAt;
    int m_historyGeneration = 0;
    QList<MissedRequest> m_missed;
};

} // namespace fv
