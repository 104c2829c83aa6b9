#pragma once
// The Devices page: the desks saved in this desk's address book at the service, with their
// online status, the buttons to connect to them (attended or unattended), to rename and to
// remove them, and "Save a desk". A view of the hub: it reads the address book, calls the
// account's address-book verbs (each followed by a refresh of the lists) and never edits the
// list itself.
#include <nlohmann/json.hpp>

#include <QCoroTask>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace fv {

class Desk;
class FlowLayout;
class HomeShell;

// One saved desk: its name, desk ID and status, and its row of buttons.
class DeviceRow : public QWidget {
    Q_OBJECT
public:
    DeviceRow(const nlohmann::ordered_json& entry, QWidget* parent);

    const nlohmann::ordered_json& entry() const { return m_entry; }
    // The row of buttons: Connect, Unattended, then the place of the wake control, Rename and
    // Remove. It wraps when narrow.
    FlowLayout* actions() const { return m_actions; }
    // Puts a control (the wake action) after "Unattended", before "Rename".
    void addWakeAction(QWidget* action);
    void refresh(bool connectEnabled, bool editEnabled);

    QPushButton* connectButton() const { return m_connect; }
    QPushButton* unattendedButton() const { return m_unattended; }
    QPushButton* renameButton() const { return m_rename; }
    QPushButton* removeButton() const { return m_remove; }

private:
    nlohmann::ordered_json m_entry;
    FlowLayout* m_actions;
    QPushButton* m_connect;
    QPushButton* m_unattended;
    QPushButton* m_rename;
    QPushButton* m_remove;
    QLabel* m_status = nullptr;
};

class DevicesPage : public QWidget {
    Q_OBJECT
public:
    DevicesPage(Desk& hub, HomeShell& shell, QWidget* parent = nullptr);

    // Forms the page again from the hub: the rows when the address book changed, the texts and
    // the enabled buttons always.
    void refresh();

    // Makes the wake control of a saved desk (none when it has none); each row asks it once.
    using WakeActionFactory = std::function<QWidget*(const nlohmann::ordered_json& entry, QWidget* parent)>;
    void setWakeAction(WakeActionFactory factory);

    // Opens the save dialog for a new desk (no entry) or for editing `entry`; completes once it
    // has closed.
    QCoro::Task<void> saveDialog(std::optional<nlohmann::ordered_json> entry);
    // Asks whether to remove `entry` and removes it when confirmed; a failure becomes a notice.
    QCoro::Task<void> removeDesk(nlohmann::ordered_json entry);

    const QList<DeviceRow*>& rows() const { return m_rows; }

private:
    void rebuildRows();

    Desk& m_hub;
    HomeShell& m_shell;
    QPushButton* m_saveButton;
    QWidget* m_empty;
    QLabel* m_emptyTitle;
    QLabel* m_emptyLine;
    QVBoxLayout* m_list;
    QList<DeviceRow*> m_rows;
    std::string m_shownBook;
    WakeActionFactory m_wakeAction;
};

} // namespace fv
