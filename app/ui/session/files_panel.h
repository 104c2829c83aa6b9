#pragma once
// The files panel of the session page: the last entries of the session's file log (with a
// button that opens the folder of a saved file), the transfer status, the files waiting to be
// sent with "Send next" and the stop button, the buttons of the offer, transfer or kept file
// ("Accept file", "Decline", "Accept all from …", "Cancel transfer", "Save again", "Discard"),
// and "Send file". It reads the shown desk's session files and calls their verbs; a verb's
// failure goes to `onFailure`.
#include <QCoroTask>
#include <QFrame>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace fv {

class SessionTab;

class Session;

class FilesPanel : public QFrame {
    Q_OBJECT
public:
    // File log entries shown, newest last.
    static constexpr int logRows = 4;
    static constexpr int panelWidth = 360;

    // `tab` must outlive the panel.
    explicit FilesPanel(SessionTab& tab, QWidget* parent = nullptr);
    ~FilesPanel() override;

    // Shows a verb's failure (its user text); the panel shows it in its own status otherwise.
    std::function<void(const QString&)> onFailure;
    // Opens a folder of saved files; the desktop's file manager when not set.
    std::function<void(const QString&)> openFolder;

    // Whether anything of the session's files is there to show: a log, a status, an offer, a
    // transfer, a kept file or waiting files.
    bool hasContent() const;
    // The text of the transfer block's status line (what the user reads now).
    QString statusText() const;

    // Lets the user pick files and offers them (the "Send file" button).
    void sendFiles();

    void refresh();

Q_SIGNALS:
    // The user closed the panel.
    void closeRequested();

private:
    void fail(std::exception_ptr error);
    void runTask(QCoro::Task<void> verb);
    void runNow(const std::function<void()>& verb);
    void rebuildLog();
    Session* session() const;

    SessionTab& m_tab;
    QVBoxLayout* m_logRows = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_failure = nullptr;
    QWidget* m_queueRow = nullptr;
    QLabel* m_queueText = nullptr;
    QPushButton* m_sendNext = nullptr;
    QPushButton* m_stopQueue = nullptr;
    QPushButton* m_accept = nullptr;
    QPushButton* m_decline = nullptr;
    QPushButton* m_acceptAll = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_saveAgain = nullptr;
    QPushButton* m_discard = nullptr;
    QPushButton* m_sendFile = nullptr;
    // The log rows shown, one key each, so that they are made again only when the log changes.
    QStringList m_shownLog;
};

} // namespace fv
