#pragma once
// The rules behind the host's session banner: the labels and explanations of the rights the
// host can switch during a session, and the banner's notice lines, most important first.
#include <QString>
#include <QStringList>
#include <optional>

namespace fv {

// What the host's notice lines are made from, read from the desk and its session.
struct HostNoticeFacts {
    bool host = false;
    std::optional<QString> portalHint; // a system screen-sharing dialog to answer
    std::optional<QString> holdLine;   // held through an outage of the service link
    bool live = false;                 // the session runs (not pending)
    bool interrupted = false;          // the peer connection is interrupted and waits to come back
    std::optional<QString> partnerAwayLine;
    bool reconnectedRecently = false;
    bool remoteInputPaused = false;    // a question on this screen holds remote input
    bool inputBlockedRecently = false; // remote input aimed at this app's own window was refused
    bool peerRecording = false;
    QString peerName;
    QString minimizedNotice;
    QString enrollStatus;
    QString clipboardStatus;
};

// The host's notice lines, most important first; empty on a controller.
QStringList hostBannerNotices(const HostNoticeFacts& facts);

// The label of a right in the host's view ("Keyboard and mouse"), the raw name when it has none.
QString hostCapabilityLabel(const QString& capability);
// What allowing it means ("They can use this keyboard and mouse."), "" when nothing is said.
QString hostCapabilityExplanation(const QString& capability);
// The question asked before allowing it: "Allow keyboard and mouse for Laptop?".
QString wideningQuestion(const QString& capability, const QString& peerName);

// The title of the sound question: "Laptop asks to hear this computer's sound".
QString soundPromptText(const QString& name);

// The amber line under the chips while the session is held, and the refusal of a widening then.
QString widenRefusedText();
// The note of a question asked while someone else drives this desk.
QString remoteInputPausedNote();

} // namespace fv
