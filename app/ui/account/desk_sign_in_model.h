#pragma once
// The sign-in screen's model over the hub: its account state for the steps and requests, and
// the hub for the endpoint, the connect attempt and the notice.
#include "ui/account/sign_in_view.h"

namespace fv {

class Desk;

class DeskSignInModel : public SignInModel {
    Q_OBJECT
public:
    explicit DeskSignInModel(Desk& hub, QObject* parent = nullptr);

    bool codeStep() const override;
    bool twoStepStep() const override;
    QString signInEmail() const override;
    bool hasChallenge() const override;
    std::optional<qint64> resendAt() const override;
    int codeLength() const override;
    int codeTtlSeconds() const override;
    QString signInNotice() const override;
    QString endpoint() const override;
    bool isConnecting() const override;
    bool canSkipSignIn() const override;
    QCoro::Task<void> startSignIn(QString email) override;
    QCoro::Task<void> verifySignIn(QString code) override;
    QCoro::Task<void> verifyTwoStep(QString code) override;
    void restartSignIn() override;
    void skipSignIn() override;
    QString signInErrorText(std::exception_ptr error) const override;

private:
    Desk& m_hub;
};

} // namespace fv
