#pragma once
// The dialogs of the Devices page: saving a desk ID under a name (or editing a saved one), and
// confirming the removal of a saved desk. Both are opened with `open` (no nested event loop)
// and answer through `finished`: accepted once saved or confirmed, rejected otherwise.
#include <nlohmann/json.hpp>

#include <QCoroTask>
#include <QDialog>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace fv {

class Clock;
class DeskIdField;
class Timer;

struct SaveDeskInputs {
    // Saves the desk ID under the (trimmed) name at the service; fails with the service's refusal.
    std::function<QCoro::Task<void>(QString deskId, QString name)> save;
    std::optional<QString> entryId; // the edited entry's id; none for a new desk
    QString name;                   // the fields' first texts
    QString deskId;
    QString ownId;                                                        // this desk's own desk ID, refused
    nlohmann::ordered_json addressBook = nlohmann::ordered_json::array(); // for the duplicate check
};

class SaveDeskDialog : public QDialog {
    Q_OBJECT
public:
    SaveDeskDialog(SaveDeskInputs inputs, QWidget* parent = nullptr);

    // Checks the fields and, when nothing is wrong with them, saves (ignored while saving).
    void submit();
    bool saving() const { return m_saving; }

private:
    QCoro::Task<void> save(QString deskId, QString name);
    void showState();

    SaveDeskInputs m_inputs;
    QLineEdit* m_name;
    QLabel* m_nameError;
    DeskIdField* m_deskId;
    QLabel* m_message;
    QPushButton* m_cancel;
    QPushButton* m_save;
    std::optional<QString> m_nameErrorText;
    std::optional<QString> m_deskIdErrorText;
    std::optional<QString> m_serviceErrorText;
    bool m_saving = false;
};

class RemoveDeskDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr qint64 armingMs = 600;

    // `deskId` as shown (formatted); the Remove button arms `armingMs` after the dialog is made.
    RemoveDeskDialog(const QString& name, const QString& deskId, Clock& clock, QWidget* parent = nullptr);
    ~RemoveDeskDialog() override;

    bool armed() const { return m_armed; }

private:
    QPushButton* m_remove;
    std::unique_ptr<Timer> m_arming;
    bool m_armed = false;
};

} // namespace fv
