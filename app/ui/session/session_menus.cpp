/*
 * Shows and changes picture quality, clipboard exchange and remote sound for one tab through three
 * buttons. Each button reads the tab's present state in `refresh` and looks the session up anew
 * when used, because it may have ended since. The buttons do not listen to the desk themselves, so
 * their owner has to call `refresh` after a change. Quality and clipboard actions run through
 * `runVerb`, which hands a refusal to `onFailure` as a sentence. For sound, `soundButtonLook`
 * decides label, icon and action together, and a click carries out the action stored with the last
 * look.
 */
#include "ui/session/session_menus.h"

#include "desk/desk.h"
#include "platform/async.h"
#include "service/api_error.h"
#include "session/session_chat.h"
#include "session/session_media.h"
#include "text/i18n.h"
#include "ui/controls/plain_text.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QPointer>
#include <QStyle>
#include <algorithm>

namespace fv {

namespace {

QString requestLabel(bool narrow)
{
    return narrow ? QStringLiteral("Get sound") : QStringLiteral("Request sound");
}
QString askingLabel(bool narrow)
{
    return narrow ? QStringLiteral("Asking…") : QStringLiteral("Asking for sound…");
}

// Keeps `button` at least as wide as with the widest of `texts`.
void boxButton(QPushButton* button, const QStringList& texts)
{
    // The width comes from the button's own size hint, so each text is put on it in turn and the
    // shown one restored afterwards. With "Mute" showing and "Unmute" in the list, the button is
    // already wide enough for "Unmute", and its neighbours do not shift on a click. Font and icon
    // must be set before this runs, as they count in the hint.
    const QString shown = button->text();
    int width = 0;
    for (const QString& text : texts) {
        button->setText(text);
        width = std::max(width, button->sizeHint().width());
    }
    button->setText(shown);
    button->setMinimumWidth(width);
}

// Runs a verb that may refuse; the refusal's sentence goes to `onFailure`.
void runVerb(const std::function<void()>& verb, const std::function<void(const QString&)>& onFailure)
{
    // The verbs are started from Qt slots, and an exception must not travel on into Qt's event
    // loop. Without an `onFailure` the refusal is dropped silently.
    try {
        verb();
    } catch (...) {
        if (onFailure)
            onFailure(userMessage(std::current_exception()));
    }
}

} // namespace

SoundButtonLook soundButtonLook(bool answersSound, bool asking, bool listening, bool muted,
                                const QString& blockedReason, bool narrow)
{
    using Icon = SoundButtonLook::Icon;
    using Action = SoundButtonLook::Action;
    SoundButtonLook look;
    // A reason for blocking counts only when the host answers sound requests; otherwise the button
    // is a disabled "Mute" without a tooltip.
    const QString blocked = answersSound ? blockedReason : QString();
    // The order of the branches is the priority: sound that is already heard can be muted whatever
    // the request state, and a pending request comes before a blocking reason. For example,
    // `asking` with the reason "x" gives the asking label, no action, and "x" as tooltip.
    if (listening)
        look = {muted ? trText(QStringLiteral("Unmute")) : trText(QStringLiteral("Mute")),
                muted ? Icon::speakerOff : Icon::speakerOn,
                Action::toggle,
                {},
                {}};
    else if (answersSound && asking)
        look = {askingLabel(narrow), Icon::outline, Action::none, {}, {}};
    else if (answersSound && !blocked.isEmpty())
        look = {requestLabel(narrow), Icon::outline, Action::none, {}, {}};
    else if (answersSound)
        look = {requestLabel(narrow), Icon::outline, Action::request, {}, {}};
    else
        look = {trText(QStringLiteral("Mute")), Icon::outline, Action::none, {}, {}};
    if (!listening)
        look.tooltip = blocked;
    // The labels the button can switch between at this window width, so its size holds while a
    // request goes from asking to listening.
    look.boxTexts = {trText(QStringLiteral("Mute")), trText(QStringLiteral("Unmute"))};
    if (answersSound)
        look.boxTexts << requestLabel(narrow) << askingLabel(narrow);
    return look;
}

const QList<QualityModeRow>& qualityModes()
{
    // The order matters: `QualityMenu` matches its items to these rows by index, and the first row
    // is the fallback label for an empty or unknown mode.
    static const QList<QualityModeRow> rows{
        {QStringLiteral("auto"), QStringLiteral("Auto")},
        {QStringLiteral("quality"), QStringLiteral("Best quality")},
        {QStringLiteral("speed"), QStringLiteral("Best speed")},
    };
    return rows;
}

QString qualityLabel(const QString& mode)
{
    for (const QualityModeRow& row : qualityModes())
        if (row.mode == mode)
            return row.label;
    return qualityModes().first().label;
}

bool qualityHonoured(const SessionTab& tab)
{
    // True only on the controlling side, once the session is neither pending nor waiting for
    // authentication and the peer has announced "quality". The null test must stay first, as the
    // rest dereferences the session.
    const Session* session = tab.session();
    return session && !session->host() && !session->pending() && !session->awaitingAuth()
        && session->media().peerFeatures().has(QStringLiteral("quality"));
}

// ---- Quality menu

QualityMenu::QualityMenu(SessionTab& tab, QWidget* parent) : QPushButton(parent), m_tab(tab)
{
    setObjectName(QStringLiteral("quality-menu"));
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    QFont font = this->font();
    font.setPixelSize(13);
    font.setWeight(QFont::DemiBold);
    setFont(font);
    // The selectors depend on the object name set above. The menu's own arrow is given no width
    // because the text already ends in one.
    setStyleSheet(QStringLiteral("QPushButton#quality-menu { border: none; padding: 0 2px; text-align: right; }"
                                 "QPushButton#quality-menu::menu-indicator { width: 0; }"));
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("quality-items"));
    // An action group is exclusive by default, so checking one mode unchecks the others.
    auto* group = new QActionGroup(m_menu);
    for (const QualityModeRow& row : qualityModes()) {
        QString text = row.label;
        if (row.mode == QLatin1String("auto"))
            text += QStringLiteral(" (default)");
        QAction* item = m_menu->addAction(text);
        item->setObjectName(QStringLiteral("quality-") + row.mode);
        item->setCheckable(true);
        item->setActionGroup(group);
        connect(item, &QAction::triggered, this, [this, mode = row.mode] { choose(mode); });
        m_items << item;
    }
    setMenu(m_menu);
    // These must be formed just like the text in `refresh`, or the reserved width would not fit
    // what is shown later.
    QStringList anchors;
    for (const QualityModeRow& row : qualityModes())
        anchors << QStringLiteral("Quality: ") + row.label + QStringLiteral(" ▾");
    setText(anchors.first());
    boxButton(this, anchors);
    refresh();
}

void QualityMenu::refresh()
{
    const QString mode = m_tab.currentQualityMode();
    const QString label = qualityLabel(mode);
    setText(QStringLiteral("Quality: ") + label + QStringLiteral(" ▾"));
    setAccessibleName(QStringLiteral("Picture quality: ") + label);
    // An empty mode counts as "auto": the label reads "Auto" and the first item is checked.
    // `setChecked` does not emit `triggered`, so this never leads back into `choose`.
    for (qsizetype i = 0; i < m_items.size(); ++i)
        m_items[i]->setChecked(qualityModes()[i].mode == (mode.isEmpty() ? QStringLiteral("auto") : mode));
}

void QualityMenu::choose(const QString& mode)
{
    if (mode != m_tab.currentQualityMode())
        runVerb([&] { m_tab.setQualityMode(mode); }, onFailure);
    // The click has already moved the check mark. Reading the mode back returns the mark to the
    // old item when the change was refused.
    refresh();
}

// ---- Clipboard menu

ClipboardMenu::ClipboardMenu(SessionTab& tab, QWidget* parent)
    : QPushButton(trText(QStringLiteral("Clipboard")), parent), m_tab(tab)
{
    setObjectName(QStringLiteral("clipboard-menu"));
    setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("clipboard-items"));
    m_send = m_menu->addAction(trText(QStringLiteral("Send clipboard")));
    m_send->setObjectName(QStringLiteral("toolbar-send-clipboard"));
    m_get = m_menu->addAction(trText(QStringLiteral("Get clipboard")));
    m_get->setObjectName(QStringLiteral("toolbar-get-clipboard"));
    connect(m_send, &QAction::triggered, this, [this] { act(true); });
    connect(m_get, &QAction::triggered, this, [this] { act(false); });
    setMenu(m_menu);
    refresh();
}

void ClipboardMenu::refresh()
{
    const Session* session = m_tab.session();
    // The argument is the direction, true for sending and false for getting. Without a session
    // both are off, and the whole button is disabled when neither direction is open.
    const bool canSend = session && session->chatPart().clipboardDirection(true);
    const bool canGet = session && session->chatPart().clipboardDirection(false);
    m_send->setEnabled(canSend);
    m_get->setEnabled(canGet);
    setEnabled(canSend || canGet);
}

void ClipboardMenu::act(bool send)
{
    // The session can end while the menu is open, so the enabled state from the last `refresh` is
    // not relied on here.
    Session* session = m_tab.session();
    if (!session)
        return;
    runVerb(
        [&] {
            if (send)
                session->chatPart().sendClipboard();
            else
                session->chatPart().requestClipboard();
        },
        onFailure);
}

// ---- Sound button

SoundButton::SoundButton(SessionTab& tab, QWidget* parent) : QPushButton(parent), m_tab(tab)
{
    setObjectName(QStringLiteral("toolbar-audio"));
    connect(this, &QPushButton::clicked, this, &SoundButton::act);
    refresh();
}

void SoundButton::refresh()
{
    const Session* session = m_tab.session();
    // Without a session the previous look stays as it was; `act` makes its own check before using
    // the session.
    if (!session)
        return;
    const SessionMedia& media = session->media();
    const bool asking = media.soundRequestStatus() && media.soundRequestStatus()->state == QLatin1String("asking");
    // Both are needed: audio that has arrived and the right to listen. If either is missing, the
    // button falls back to the request or disabled looks.
    const bool listening = media.hasRemoteAudio() && session->capabilities().contains(QStringLiteral("audio.listen"));
    // Measured on the top-level window, not the button. A button without a parent is its own
    // window, so the look formed in the constructor can differ from the one after a `refresh` in
    // its final place.
    const bool narrow = window()->width() < soundNarrowWidth;
    m_look = soundButtonLook(media.hostAnswersSound(), asking, listening, media.remoteAudioMuted(),
                             media.soundRequestBlocked(), narrow);
    // The outline and speaker-on looks share this icon; only the muted state has a different one.
    QStyle::StandardPixmap icon = QStyle::SP_MediaVolume;
    if (m_look.icon == SoundButtonLook::Icon::speakerOff)
        icon = QStyle::SP_MediaVolumeMuted;
    setIcon(style()->standardIcon(icon));
    setText(m_look.label);
    // Comes after the icon and label are set, because the icon adds to the measured width and the
    // present label is the one put back.
    boxButton(this, m_look.boxTexts);
    setEnabled(m_look.action != SoundButtonLook::Action::none);
    setPlainToolTip(this, m_look.tooltip);
}

void SoundButton::act()
{
    Session* session = m_tab.session();
    if (!session)
        return;
    // Uses the stored look rather than working it out again, so a click does what the label
    // offered even if the state has moved on since. The label itself changes with the next
    // `refresh`.
    if (m_look.action == SoundButtonLook::Action::toggle)
        session->media().toggleRemoteAudio();
    else if (m_look.action == SoundButtonLook::Action::request)
        session->media().requestSound();
}

} // namespace fv
