// The host banner's texts and notice lines.
#include "session/host_banner.h"

#include "text/i18n.h"

#include <QVariantMap>

namespace fv {

namespace {

// The name is compared as Latin-1 while the label and explanation are decoded as UTF-8, so names
// must stay plain ASCII and only the other two may hold further characters.
struct RightText {
    const char* name;
    const char* label;
    const char* explanation;
};

// Names must be unique, because the search stops at the first match. A capability without a row
// still works: it is shown by its raw name and has no explanation.
const RightText kRights[] = {
    {"input.control", "Keyboard and mouse", "They can use this keyboard and mouse."},
    {"chat", "Chat", "You can message each other in this session."},
    {"files.send", "Files to this desk",
     "They can offer files to this desk. You still accept each one before it is saved."},
    {"files.receive", "Files from this desk", "You can send files from this desk to them."},
    {"clipboard.write", "Clipboard to this desk", "Text they send is placed on this clipboard."},
    {"clipboard.read", "Clipboard from this desk",
     "They can ask for the text on this clipboard, and it is sent without another question."},
    {"audio.listen", "Computer audio", "They hear what this computer plays."},
};

// The match is exact and case-sensitive. The result points into the static table, so it stays
// valid and is not the caller's to free; null means an unknown capability, which callers must test
// for.
const RightText* rightOf(const QString& capability)
{
    for (const RightText& right : kRights)
        if (capability == QLatin1String(right.name))
            return &right;
    return nullptr;
}

} // namespace

QStringList hostBannerNotices(const HostNoticeFacts& f)
{
    // The order of the appends below is the order of importance, so a new line belongs at its
    // rank, not simply at the end.
    QStringList lines;
    if (!f.host)
        return lines;
    if (f.portalHint && !f.portalHint->isEmpty())
        lines << *f.portalHint;
    if (f.holdLine)
        lines << *f.holdLine;
    // A hold line takes the place of this one: with both facts set only the hold line appears. Its
    // presence decides, not its content.
    if (f.live && !f.holdLine && f.interrupted)
        lines << QStringLiteral("The connection was interrupted. Waiting for it to come back…");
    if (f.partnerAwayLine)
        lines << *f.partnerAwayLine;
    if (f.reconnectedRecently)
        lines << QStringLiteral("Reconnected to the service.");
    if (f.remoteInputPaused)
        lines << QStringLiteral("Remote keyboard and mouse are paused while you answer");
    // The input helper refuses every input aimed at this application's windows, their title
    // bars included.
    if (f.inputBlockedRecently)
        lines << QStringLiteral("Remote input to Farolivent itself is blocked.");
    if (f.live && f.peerRecording)
        lines << trText(QStringLiteral("{name} is recording this session"),
                        QVariantMap{{QStringLiteral("name"), f.peerName}});
    // Pointers avoid copying the three strings into the list; they refer to the caller's facts,
    // which outlive the loop.
    for (const QString* text : {&f.minimizedNotice, &f.enrollStatus, &f.clipboardStatus})
        if (!text->isEmpty())
            lines << *text;
    return lines;
}

QString hostCapabilityLabel(const QString& capability)
{
    const RightText* right = rightOf(capability);
    return right ? QString::fromUtf8(right->label) : capability;
}

QString hostCapabilityExplanation(const QString& capability)
{
    const RightText* right = rightOf(capability);
    return right ? QString::fromUtf8(right->explanation) : QString();
}

QString wideningQuestion(const QString& capability, const QString& peerName)
{
    const RightText* right = rightOf(capability);
    // Only a label is lowered to fit mid-sentence: "chat" and "Laptop" give "Allow chat for
    // Laptop?". An unknown capability keeps its spelling, since it is an identifier.
    const QString what = right ? QString::fromUtf8(right->label).toLower() : capability;
    return QStringLiteral("Allow ") + what + QStringLiteral(" for ") + peerName + QStringLiteral("?");
}

QString soundPromptText(const QString& name)
{
    return (name.isEmpty() ? QStringLiteral("Your partner") : name)
        + QStringLiteral(" asks to hear this computer's sound");
}

QString widenRefusedText()
{
    return QStringLiteral(
        "You can allow more once Farolivent is back in touch with the service. Turning things off and Stop work now.");
}

QString remoteInputPausedNote()
{
    return QStringLiteral(
        "Remote keyboard and mouse are paused while this is open, so only someone at this computer can answer it.");
}

} // namespace fv
