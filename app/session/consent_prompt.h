#pragma once
// The host's answer to an attended request as the request prompt hands it over, and the
// prompt itself as the answering logic sees it. The shell's prompt shows the consent dialog
// and the screen picker; tests put a double in its place that answers like a user would.
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

namespace fv {

class Session;

struct ConsentChoice {
    bool control = false;
    bool chat = true;
    bool filesToHost = true;
    bool filesFromHost = true;
    bool clipboardToHost = false;
    bool clipboardFromHost = false;
    bool audio = false;

    // "screen.view" and the capability of every flag that is on.
    QStringList capabilities() const;
    bool operator==(const ConsentChoice&) const = default;
};

// Opened once for every attended request this desk hosts, after the request has become the
// current session. The prompt answers later with `Session::consent` (after choosing the share
// with `Session::chooseShare`), or with a decline when it is dismissed.
class ConsentPrompt {
public:
    virtual ~ConsentPrompt() = default;
    virtual void open(Session& session) = 0;
    // The person at this desk accepted the request `sessionId` and is now choosing what to
    // share; the request is not answered yet.
    virtual bool choosingScreen(const QString& sessionId) const
    {
        Q_UNUSED(sessionId);
        return false;
    }
};

// The capabilities to grant, in the order of `local`: each one requested and chosen, with
// "input.control" only on a controllable screen and "audio.listen" only with captured sound.
QStringList consentGrant(bool captureHasAudio, const ConsentChoice& choice, bool controllableShare,
                         const QStringList& local, const QStringList& requested);

// Whether remote control can drive the shared source: a screen for which the input helper
// named a display to drive (`controlDisplayId`), or the only screen there is, which needs no
// name. A window is never controllable.
bool shareIsControllable(bool screen, int screens, const std::optional<QString>& controlDisplayId);

// The lifetime of a request from its `createdAt` and `expiresAt`, in milliseconds; 60 s for
// a window that is missing, not positive or longer than 600 s.
qint64 requestWindow(const nlohmann::ordered_json& session);

} // namespace fv
