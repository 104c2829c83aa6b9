#pragma once
// "Allow this connection?": who asks, the time left to answer and the capabilities the host
// grants, one checkbox row each. Accepting closes the dialog with the choice; Reject, Esc and
// closing the window close it rejected. Enter never accepts, and Accept takes no key or click
// in the first second after the dialog appeared.
#include "ui/controls/countdown_text.h"
#include "session/consent_prompt.h"
#include "session/session_state.h"

#include <QDialog>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;

namespace fv {

class SessionTab;

class ArrivalGuard;
class Clock;
class Timer;

class ConsentDialog : public QDialog {
    Q_OBJECT
public:
    // `request` is the session map as it was when the request arrived; later changes of the
    // tab's session do not change what the dialog shows.
    ConsentDialog(SessionTab& tab, SessionState request, QWidget* parent = nullptr);
    ~ConsentDialog() override;

    const ConsentChoice& choice() const { return m_choice; }
    // Whether the row of `capability` can be switched (requested and offered here).
    bool offered(const QString& capability) const;

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Row {
        QString capability;
        bool ConsentChoice::*flag;
        QCheckBox* box = nullptr;
        bool offered = false;
    };
    void refresh();
    void tick();
    void fitToScreen();

    SessionTab& m_tab;
    SessionState m_request;
    ConsentChoice m_choice;
    std::vector<Row> m_rows;
    Clock& m_clock;
    std::optional<qint64> m_deadline; // ms since the epoch
    QLabel* m_countdown = nullptr;
    QPushButton* m_accept = nullptr;
    QScrollArea* m_rights = nullptr;
    ArrivalGuard* m_guard = nullptr;
    std::unique_ptr<Timer> m_ticker;
};

} // namespace fv
