/*
 * Chooses the one sentence that explains a view-only session by testing the causes in a fixed
 * order, so the first that holds hides the later ones.
 */
#include "session/view_only_reason.h"
#include "text/capability.h"

namespace fv {

QString viewOnlyReason(bool controlWasOn, const std::optional<QStringList>& offeredCapabilities, bool unattended)
{
    if (controlWasOn)
        return QStringLiteral("the host turned off keyboard and mouse");
    // An unknown offer skips this test; a known one without input.control is split by whether it
    // lists clipboard.read.
    if (offeredCapabilities && !offeredCapabilities->contains(wireName(Capability::inputControl))) {
        if (offeredCapabilities->contains(wireName(Capability::clipboardRead)))
            return QStringLiteral("this desk doesn't offer remote control");
        return QStringLiteral("browser hosts can't be controlled");
    }
    if (unattended)
        return QStringLiteral("this desk's unattended permissions don't include keyboard and mouse");
    return QStringLiteral("the host has not allowed keyboard and mouse");
}

} // namespace fv
