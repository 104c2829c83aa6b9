/*
 * Presents the hub to the sign-in screen through the SignInModel interface. It keeps no state of
 * its own: getters read the hub or its account state at the moment of the call, and actions are
 * passed straight on. A change in the hub comes out as the model's own signal, upon which the
 * screen reads the getters again.
 */
#include "ui/account/desk_sign_in_model.h"

#include "desk/desk.h"

namespace fv {

// The hub is held by reference and must outlive this model.
DeskSignInModel::DeskSignInModel(Desk& hub, QObject* parent) : SignInModel(parent), m_hub(hub)
{
    // One signal is connected directly to the other. It tells nothing about what changed, so
    // listeners have to read again whatever they show.
    connect(&hub, &Desk::changed, this, &SignInModel::changed);
}

bool DeskSignInModel::codeStep() const
{
    return m_hub.accountState().codeStep();
}
bool DeskSignInModel::twoStepStep() const
{
    return m_hub.accountState().twoStepStep();
}
QString DeskSignInModel::signInEmail() const
{
    return m_hub.accountState().signInEmail();
}
bool DeskSignInModel::hasChallenge() const
{
    return m_hub.accountState().signInChallenge().has_value();
}
std::optional<qint64> DeskSignInModel::resendAt() const
{
    return m_hub.accountState().resendAt();
}
int DeskSignInModel::codeLength() const
{
    return m_hub.accountState().codeLength();
}
int DeskSignInModel::codeTtlSeconds() const
{
    return m_hub.accountState().codeTtlSeconds();
}
QString DeskSignInModel::signInNotice() const
{
    return m_hub.accountState().signInError();
}
QString DeskSignInModel::endpoint() const
{
    return m_hub.serviceEndpoint();
}
bool DeskSignInModel::isConnecting() const
{
    return m_hub.link().isConnecting();
}
bool DeskSignInModel::canSkipSignIn() const
{
    return m_hub.accountState().canSkipSignIn();
}

QCoro::Task<void> DeskSignInModel::startSignIn(QString email)
{
    // The account state's own task is returned, so a failure reaches whoever awaits it here.
    return m_hub.accountState().startSignIn(std::move(email));
}

QCoro::Task<void> DeskSignInModel::verifySignIn(QString code)
{
    return m_hub.accountState().verifySignIn(std::move(code));
}

QCoro::Task<void> DeskSignInModel::verifyTwoStep(QString code)
{
    return m_hub.accountState().verifyTwoStep(std::move(code));
}

void DeskSignInModel::restartSignIn()
{
    m_hub.accountState().restartSignIn();
}
void DeskSignInModel::skipSignIn()
{
    m_hub.accountState().skipSignIn();
}

QString DeskSignInModel::signInErrorText(std::exception_ptr error) const
{
    return m_hub.accountState().signInErrorText(error);
}

} // namespace fv
