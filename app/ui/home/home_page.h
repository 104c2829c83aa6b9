#pragma once
// Home: this desk's ID and the state of its link with the actions that change it, the host
// status, and the connect card from which the user asks for a session with another desk.
// The page always shows the hub and follows its change notifications; it opens no dialog and
// shows no snack bar from inside one.
#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <optional>

class QBoxLayout;
class QButtonGroup;
class QLabel;
class QPushButton;
class QToolButton;

namespace fv {

class CountdownText;
class Desk;
class DeskIdField;
class HomeShell;
class HostStatusCard;
class NoticeLabel;
class WakeDeskAction;

// The sentence under this desk's ID.
QString deskIdNote(const Desk& hub);
// This desk's ID as shown: groups of three digits, "••• ••• •••" while there is none.
QString shownDeskId(const QString& publicId);

class HomePage : public QWidget {
    Q_OBJECT
public:
    HomePage(Desk& hub, HomeShell& shell, QWidget* parent = nullptr);
    ~HomePage() override;

    // The page frame's title and subtitle, in English (the frame shows them translated).
    static QString title();
    static QString subtitle();

    // Reads the hub and the connect card again and forms every text anew (language included).
    void refresh();
    // The status and connect panels stand side by side (wide page) or stacked.
    bool panelsSideBySide() const;

    // The moment until which a new request to the typed desk must wait, or none.
    std::optional<qint64> connectWait() const;
    // The status line no longer speaks of the desk in the field.
    bool connectStatusStale() const;
    // Asks, then resumes paused unattended access.
    QCoro::Task<void> resumeUnattended();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildStatusPanel();
    QWidget* buildConnectPanel();
    void refreshLink();
    void refreshConnect();
    void refreshStatusRow(std::optional<qint64> wait, bool stale);
    void refreshWake();
    void submit();
    void copyId();
    void openDownloads();

    Desk& m_hub;
    HomeShell& m_shell;
    QBoxLayout* m_panels = nullptr;

    QLabel* m_deskId = nullptr;
    QLabel* m_note = nullptr;
    QPushButton* m_goOffline = nullptr;
    QPushButton* m_useItHere = nullptr;
    QPushButton* m_reconnect = nullptr;
    QPushButton* m_stayOffline = nullptr;
    QPushButton* m_serverSettings = nullptr;
    QPushButton* m_goOnline = nullptr;
    QPushButton* m_copyId = nullptr;
    QLabel* m_unattendedLine = nullptr;
    QWidget* m_unattendedPaused = nullptr;
    HostStatusCard* m_hostStatus = nullptr;

    QLabel* m_connectLabel = nullptr;
    DeskIdField* m_field = nullptr;
    NoticeLabel* m_error = nullptr;
    QToolButton* m_attended = nullptr;
    QToolButton* m_unattended = nullptr;
    QButtonGroup* m_mode = nullptr;
    QLabel* m_modeNote = nullptr;
    QPushButton* m_connect = nullptr;
    QLabel* m_waitIcon = nullptr;
    CountdownText* m_wait = nullptr;
    QLabel* m_statusIcon = nullptr;
    NoticeLabel* m_status = nullptr;
    QPushButton* m_followUp = nullptr;
    CountdownText* m_requestCountdown = nullptr;
    QPushButton* m_cancelRequest = nullptr;
    QLabel* m_wakeNote = nullptr;
    QBoxLayout* m_wakeSlot = nullptr;
    QPointer<WakeDeskAction> m_wake;
};

} // namespace fv
