#pragma once
// The sign-in screen: the e-mail address, the e-mailed code and, for accounts with two-step
// sign-in, a code of the authenticator app or a recovery code. The view holds only what is
// typed and its busy marks; the step, the requests and the texts of refusals are the model's.
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QWidget>
#include <exception>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace fv {

class Clock;
class Timer;

// What the view reads and asks of the desk and its account.
class SignInModel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool codeStep() const = 0;
    virtual bool twoStepStep() const = 0;
    virtual QString signInEmail() const = 0;
    virtual bool hasChallenge() const = 0;
    virtual std::optional<qint64> resendAt() const = 0; // ms since the epoch
    virtual int codeLength() const = 0;
    virtual int codeTtlSeconds() const = 0;
    // Shown under the heading: why the last sign-in ended, or what to do.
    virtual QString signInNotice() const = 0;
    virtual QString endpoint() const = 0;
    virtual bool isConnecting() const = 0;
    virtual bool canSkipSignIn() const = 0;
    virtual QCoro::Task<void> startSignIn(QString email) = 0;
    virtual QCoro::Task<void> verifySignIn(QString code) = 0;
    virtual QCoro::Task<void> verifyTwoStep(QString code) = 0;
    virtual void restartSignIn() = 0;
    virtual void skipSignIn() = 0;
    virtual QString signInErrorText(std::exception_ptr error) const = 0;

Q_SIGNALS:
    void changed();
};

// "host:port" of the endpoint, the host alone without an explicit port, or the text itself.
QString serverName(const QString& endpoint);

class SignInView : public QWidget {
    Q_OBJECT
public:
    SignInView(SignInModel& model, Clock& clock, QWidget* parent = nullptr);
    ~SignInView() override;

    // Whole seconds until a new code may be asked for, rounded up; 0 when none or past.
    int resendLeft() const;

Q_SIGNALS:
    // "Change": the frame asks for another control server.
    void changeServer();

private:
    void rebuild();
    void syncTicker();
    void focusLater(QWidget* widget);
    bool canVerify() const;
    QCoro::Task<void> sendCode();
    QCoro::Task<void> resend();
    QCoro::Task<void> verify();
    QCoro::Task<void> verifyApp();
    void differentEmail();

    SignInModel& m_model;
    Clock& m_clock;
    QStackedWidget* m_steps = nullptr;
    QLabel* m_title[3] = {};
    QLabel* m_explanation[3] = {};
    QLabel* m_notice[3] = {};
    QLineEdit* m_email = nullptr;
    QLabel* m_emailError = nullptr;
    QPushButton* m_send = nullptr;
    QPushButton* m_skip = nullptr;
    QLabel* m_serverName = nullptr;
    QPushButton* m_change = nullptr;
    QLineEdit* m_code = nullptr;
    QLabel* m_codeError = nullptr;
    QLabel* m_codeNote = nullptr;
    QPushButton* m_verify = nullptr;
    QPushButton* m_resend = nullptr;
    QPushButton* m_differentEmail = nullptr;
    QLineEdit* m_twoStep = nullptr;
    QLabel* m_twoStepError = nullptr;
    QPushButton* m_twoStepVerify = nullptr;
    QPushButton* m_twoStepRestart = nullptr;
    bool m_sendingCode = false;
    bool m_verifying = false;
    std::unique_ptr<Timer> m_resendTicker;
};

} // namespace fv
