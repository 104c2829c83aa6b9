#pragma once
// The History page: the sessions and requests of this desk as the service lists them, newest
// as the service orders them, each with its state, times, mode, the other desk and how it
// ended, and "Connect again" for a desk this desk controlled. A view of the hub's session
// history; it keeps nothing of its own.
#include <nlohmann/json.hpp>

#include <QWidget>
#include <functional>

class QLabel;
class QVBoxLayout;

namespace fv {

class Desk;
class HomeShell;

// One history entry. `connect` (may be empty) asks for a session with a desk ID, unattended
// or not; without it there is no "Connect again".
class HistoryEntry : public QWidget {
    Q_OBJECT
public:
    using ConnectAction = std::function<void(const QString& deskId, bool unattended)>;
    HistoryEntry(const nlohmann::ordered_json& entry, const QString& deviceId, ConnectAction connect,
                 QWidget* parent = nullptr);
};

class HistoryPage : public QWidget {
    Q_OBJECT
public:
    HistoryPage(Desk& hub, HomeShell& shell, QWidget* parent = nullptr);

    // Forms the entries again when the history, the desk's state for connecting, the language
    // or the time zone changed since they were formed.
    void refresh();

private:
    Desk& m_hub;
    HomeShell& m_shell;
    QWidget* m_empty;
    QLabel* m_emptyTitle;
    QLabel* m_emptyLine;
    QVBoxLayout* m_list;
    QList<QWidget*> m_panels;
    QString m_shownKey;
};

} // namespace fv
