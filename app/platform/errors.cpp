/*
 * Holds the fixed user text of KeyringUnavailable, available through defaultText without creating
 * the exception.
 */
#include "platform/errors.h"

namespace fv {

KeyringUnavailable::KeyringUnavailable() : ClientError(defaultText()) {}

QString KeyringUnavailable::defaultText()
{
    return QStringLiteral("Farolivent could not store this desk's sign-in in this device's secure storage. Try again.");
}

} // namespace fv
