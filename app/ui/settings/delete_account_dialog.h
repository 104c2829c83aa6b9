#pragma once
// The dialog behind "Delete account": it says what deletion does, has the service e-mail a
// confirmation code, and deletes the account with that code. It moves from the explanation to
// the code entry when its first code request succeeds and never goes back. It closes itself,
// once, when the desk is no longer signed in (signed out elsewhere, or deleted by it).
// Escape and "Cancel" drop the desk's deletion challenge; nothing else does.
#include <QCoroTask>
#include <QDialog>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace fv {

class Desk;
class Timer;

class DeleteAccountDialog : public QDialog {
    Q_OBJECT
public:
    explicit DeleteAccountDialog(Desk& hub, QWidget* parent = nullptr);
    ~DeleteAccountDialog() override;

    // "Delete account" may run: not busy, a challenge exists and the whole code is typed.
    bool canDelete() const;
    // Whole seconds until a new code may be asked for; 0 when it may be now.
    int resendLeft() const;
    bool codeSent() const { return m_codeSent; }

public Q_SLOTS:
    void reject() override;

private:
    void rebuild();
    void syncTicker();
    void changed();
    void closeOnce(int result);
    void focusLater(QWidget* widget);
    QCoro::Task<void> send();
    QCoro::Task<void> remove();
    void cancel();

    Desk& m_hub;
    QString m_email;
    bool m_codeSent = false;
    bool m_sendingCode = false;
    bool m_deleting = false;
    bool m_closed = false;
    QLabel* m_intro = nullptr;
    QWidget* m_explanation = nullptr;
    QLabel* m_live = nullptr;
    QLabel* m_sendNote = nullptr;
    QLabel* m_sentText = nullptr;
    QLineEdit* m_code = nullptr;
    QLabel* m_problem = nullptr;
    QLabel* m_note = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_resend = nullptr;
    QPushButton* m_confirm = nullptr;
    QPushButton* m_send = nullptr;
    std::unique_ptr<Timer> m_ticker;
};

// Opens the dialog for the hub as a modal dialog that deletes itself once closed.
DeleteAccountDialog* showDeleteAccountDialog(Desk& hub, QWidget* parent);

} // namespace fv
