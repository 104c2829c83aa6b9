/*
 * Builds the Home page once, then redraws it from two sources of state, the Desk and the shell's
 * connect card. Both report changes to refresh(), which rereads them and sets every text,
 * visibility and enabled flag again; the page keeps no copy of that state. Clicks and typing go
 * the other way, into the card or as coroutines started on the Desk, and what they change comes
 * back through the same signals. The panels must be built before the first refresh, because it
 * uses their widgets unchecked. Work that can finish later holds guarded pointers, since the page
 * or the Desk may be gone by then.
 */
#include "ui/home/home_page.h"

#include "desk/unattended_hosting.h"
#include "ui/session/session_bound_dialog.h"

#include "service/api_error.h"
#include "desk/desk.h"
#include "text/desk_ids.h"
#include "text/i18n.h"
#include "theme/palette.h"
#include "service/web_origin.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "session/request_waits.h"
#include "ui/controls/countdown_text.h"
#include "ui/controls/desk_id_field.h"
#include "ui/controls/flow_layout.h"
#include "ui/controls/plain_text.h"
#include "ui/home/connect_to.h"
#include "ui/home/home_shell.h"
#include "ui/home/host_status_card.h"
#include "ui/wake/wake_desk_action.h"

#include <QButtonGroup>
#include <QClipboard>
#include <QDesktopServices>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace fv {

namespace {

// Above this content width the two panels stand side by side.
constexpr int sideBySideAbove = 650;

// Keeps the alpha channel: fromRgba reads it, where the plain QRgb constructor of QColor would
// ignore it, and HexArgb writes it first. 0xFF336699 becomes "#ff336699", a form Qt style sheets
// accept.
QString css(Argb color)
{
    return QColor::fromRgba(color).name(QColor::HexArgb);
}

// The size is in pixels and the spacing in absolute pixels; a spacing of 0 leaves the font's own.
// The colour is the label's whole style sheet, so a caller that sets another style sheet replaces
// it rather than adding to it.
QLabel* mutedLabel(const QString& text, int px, QWidget* parent, double letterSpacing = 0)
{
    auto* label = plainLabel(parent, text);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(px);
    if (letterSpacing > 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(css(muted())));
    return label;
}

QLabel* iconLabel(QWidget* parent, const QIcon& icon, int size)
{
    auto* label = plainLabel(parent);
    label->setPixmap(icon.pixmap(size, size));
    label->setFixedSize(size, size);
    return label;
}

// The fallback covers platforms and icon themes that lack the named icon, so a missing name gives
// the style's standard picture instead of an empty one.
QIcon themed(const QWidget* widget, const char* name, QStyle::StandardPixmap fallback)
{
    return QIcon::fromTheme(QString::fromLatin1(name), widget->style()->standardIcon(fallback));
}

// kind: "filled", "outlined" or "text", for the application's style sheet.
QPushButton* button(const QString& key, const QString& kind, QWidget* parent, const QIcon& icon = {})
{
    // The button starts without text. Callers either set a fixed text or leave it to the refresh
    // methods, which set translated texts again each time.
    auto* b = new QPushButton(parent);
    b->setObjectName(key);
    // Set while the button is being built, before it is styled: Qt does not evaluate property
    // selectors again by itself when a dynamic property changes later.
    b->setProperty("kind", kind);
    b->setFlat(kind == QLatin1String("text"));
    b->setIcon(icon);
    b->setFocusPolicy(Qt::StrongFocus);
    return b;
}

QFrame* panel(const QString& key, QWidget* parent)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(key);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setProperty("kind", QStringLiteral("panel"));
    return frame;
}

// The text label gets a fixed object name so that a caller can find it inside the returned row and
// fill it in later, as the connect panel does. Both panels use the same name, so search from the
// row and not from the page.
QWidget* header(const QIcon& icon, Argb iconColor, const QString& text, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* mark = iconLabel(row, icon, 18);
    mark->setStyleSheet(QStringLiteral("color: %1;").arg(css(iconColor)));
    layout->addWidget(mark);
    auto* label = mutedLabel(text, 12, row, 2);
    label->setObjectName(QStringLiteral("panel-label"));
    layout->addWidget(label, 1);
    return row;
}

} // namespace

QString shownDeskId(const QString& publicId)
{
    return publicId.isEmpty() ? QStringLiteral("••• ••• •••") : groupedDeskId(publicId);
}

// The first matching case wins, so the order is the rule: a takeover by another window, then a
// block, then an error from a link that never worked, then the keyring, and only then the ordinary
// states. The first three apply only while not online, so a leftover reason cannot hide a working
// link.
QString deskIdNote(const Desk& hub)
{
    const LinkState state = hub.link().linkState();
    const bool online = state == LinkState::online;
    if (!online && hub.link().replaced())
        return QStringLiteral("This desk went online in another Farolivent window or on another computer.");
    if (!online && !hub.blockedNotice().isEmpty())
        return hub.blockedNotice();
    // The error is told only before the first successful connection, when the server address may
    // be at fault. Once the desk has been online, a lost link falls through to the reconnecting
    // text below.
    if (!online && !hub.link().everOnline() && !hub.link().linkError().isEmpty())
        return hub.link().linkError() + u' '
            + trText(QStringLiteral("The address is in Settings, under Control server."));
    // Not tied to the link state: while a keychain wait is counted, this hides even the plain name
    // of an online desk. The name is put in front only when there is already an ID to go with it.
    const QString keyring = QStringLiteral("Waiting for the desktop keyring…");
    if (hub.identity().keychainWaits() > 0)
        return hub.identity().publicId().isEmpty() ? keyring : hub.name() + QStringLiteral(" · ") + keyring;
    const bool retrying = state == LinkState::retrying;
    const QString connecting = QStringLiteral("Connecting to the service…");
    // Without an ID the name is left out. A first attempt in state connecting says so, while
    // offline or retrying both give the advice to go online.
    if (hub.identity().publicId().isEmpty())
        return state == LinkState::connecting && !retrying ? connecting
                                                           : QStringLiteral("Go online to get your desk ID");
    if (online)
        return hub.name();
    // Example: with an ID, state retrying and everOnline() false, the result is the desk name
    // followed by "Not connected yet. Trying again…". After one successful connection the same
    // state reads "Reconnecting to the service…".
    if (retrying)
        return hub.name() + QStringLiteral(" · ")
            + (hub.link().everOnline() ? QStringLiteral("Reconnecting to the service…")
                                       : QStringLiteral("Not connected yet. Trying again…"));
    if (state == LinkState::connecting)
        return hub.name() + QStringLiteral(" · ") + connecting;
    return hub.name() + QStringLiteral(" · Offline: go online to receive requests");
}

// Both references are used without a check for the page's whole life, so the Desk and the shell
// must outlive it.
HomePage::HomePage(Desk& hub, HomeShell& shell, QWidget* parent) : QWidget(parent), m_hub(hub), m_shell(shell)
{
    setObjectName(QStringLiteral("home-page"));
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);

    // Starts stacked; resizeEvent turns the same layout sideways when there is room, so no widget
    // has to move to another parent. Equal stretch gives the panels equal shares, and top
    // alignment keeps each at its own height.
    m_panels = new QBoxLayout(QBoxLayout::TopToBottom);
    m_panels->addWidget(buildStatusPanel(), 1, Qt::AlignTop);
    m_panels->addWidget(buildConnectPanel(), 1, Qt::AlignTop);
    page->addLayout(m_panels);

    auto* security = panel(QStringLiteral("home-security"), this);
    auto* securityRow = new QHBoxLayout(security);
    auto* lock = iconLabel(security, themed(this, "security-high", QStyle::SP_DialogApplyButton), 18);
    lock->setStyleSheet(QStringLiteral("color: %1;").arg(css(green())));
    securityRow->addWidget(lock);
    auto* securityLine = mutedLabel(QStringLiteral("Encrypted screen sessions · Local approval · Visible stop control"),
                                    13, security);
    securityLine->setObjectName(QStringLiteral("home-security-line"));
    securityRow->addWidget(securityLine, 1);
    page->addWidget(security);
    page->addStretch(1);

    // Connected only after both panels exist, since refresh() dereferences their widgets. The
    // direct call that follows fills in the texts, which are still empty until then.
    connect(&hub, &Desk::changed, this, &HomePage::refresh);
    connect(&shell.connectCard(), &ConnectCard::changed, this, &HomePage::refresh);
    refresh();
}

HomePage::~HomePage() = default;

QString HomePage::title()
{
    return QStringLiteral("Your desk. Anywhere.");
}
QString HomePage::subtitle()
{
    return QStringLiteral("Connect securely, with permission at every step.");
}

// Creates the widgets and their connections only. Which of the buttons are seen, and most of their
// texts, is decided by refreshLink().
QWidget* HomePage::buildStatusPanel()
{
    auto* frame = panel(QStringLiteral("home-status-panel"), this);
    auto* column = new QVBoxLayout(frame);
    column->addWidget(
        header(themed(this, "computer", QStyle::SP_ComputerIcon), accent(), QStringLiteral("THIS DESK"), frame));

    m_deskId = plainLabel(frame);
    m_deskId->setObjectName(QStringLiteral("desk-id"));
    // Lets the ID be selected and copied by hand, by mouse or keyboard, beside the copy button.
    m_deskId->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont big = m_deskId->font();
    big.setPixelSize(34);
    big.setBold(true);
    big.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    m_deskId->setFont(big);
    column->addWidget(m_deskId);

    m_note = mutedLabel(QString(), 13, frame);
    m_note->setObjectName(QStringLiteral("desk-id-note"));
    column->addWidget(m_note);

    auto* actions = new QWidget(frame);
    auto* flow = new FlowLayout(actions);
    const QIcon wifi = themed(this, "network-wireless", QStyle::SP_BrowserReload);
    m_goOffline = button(QStringLiteral("go-offline"), QStringLiteral("outlined"), actions,
                         themed(this, "system-shutdown", QStyle::SP_BrowserStop));
    m_useItHere = button(QStringLiteral("use-it-here"), QStringLiteral("filled"), actions,
                         themed(this, "go-jump", QStyle::SP_ArrowForward));
    m_useItHere->setText(QStringLiteral("Use it here"));
    m_reconnect = button(QStringLiteral("reconnect-now"), QStringLiteral("filled"), actions, wifi);
    m_stayOffline = button(QStringLiteral("stay-offline"), QStringLiteral("text"), actions);
    m_serverSettings = button(QStringLiteral("open-control-server"), QStringLiteral("text"), actions);
    m_goOnline = button(QStringLiteral("go-online"), QStringLiteral("filled"), actions, wifi);
    m_copyId = button(QStringLiteral("copy-id"), QStringLiteral("outlined"), actions,
                      themed(this, "edit-copy", QStyle::SP_FileDialogContentsView));
    m_copyId->setIconSize(QSize(18, 18));
    // All seven go into the flow in this order and stay there. refreshLink() shows the few that
    // fit the link state, so this order is also the order on screen.
    for (QPushButton* b :
         {m_goOffline, m_useItHere, m_reconnect, m_stayOffline, m_serverSettings, m_goOnline, m_copyId})
        flow->addWidget(b);
    column->addWidget(actions);

    // Captured in place of the reference by work that runs detached from the click and may start
    // after the Desk is gone.
    const QPointer<Desk> hub(&m_hub);
    // Each click's action goes through the shell's runner, as cancelling and resuming do, so the
    // buttons handle no failure themselves. The Desk is looked up when the action starts, not when
    // the button is wired, and a Desk that is gone makes it a no-op.
    auto runOnHub = [this, hub](std::function<QCoro::Task<void>(Desk&)> action) {
        startDetached(m_shell.run([hub, action]() -> QCoro::Task<void> {
            if (!hub)
                co_return;
            auto task = action(*hub);
            co_await std::move(task);
        }));
    };
    connect(m_goOffline, &QPushButton::clicked, this, [runOnHub] { runOnHub([](Desk& c) { return c.goOffline(); }); });
    // The same call as Go offline, offered under another name while the link is retrying.
    connect(m_stayOffline, &QPushButton::clicked, this,
            [runOnHub] { runOnHub([](Desk& c) { return c.goOffline(); }); });
    connect(m_useItHere, &QPushButton::clicked, this, [runOnHub] { runOnHub([](Desk& c) { return c.useItHere(); }); });
    // Reconnecting and going online are the same call as well; only the link state in which each
    // button appears differs.
    connect(m_reconnect, &QPushButton::clicked, this,
            [runOnHub] { runOnHub([](Desk& c) { return c.connect(false); }); });
    connect(m_goOnline, &QPushButton::clicked, this,
            [runOnHub] { runOnHub([](Desk& c) { return c.connect(false); }); });
    connect(m_serverSettings, &QPushButton::clicked, this, [this] { m_shell.selectPage(ShellPage::settings); });
    connect(m_copyId, &QPushButton::clicked, this, &HomePage::copyId);

    m_unattendedLine = mutedLabel(QStringLiteral("You approve every incoming request."), 12, frame);
    m_unattendedLine->setObjectName(QStringLiteral("home-unattended-line"));
    column->addWidget(m_unattendedLine);
    // While unattended access is set up but paused, the line says so and offers to resume it.
    m_unattendedPaused = new QWidget(frame);
    auto* pausedRow = new QHBoxLayout(m_unattendedPaused);
    pausedRow->setContentsMargins(0, 0, 0, 0);
    auto* pausedLine = mutedLabel(QStringLiteral("Unattended access is paused. You approve every incoming request."),
                                  12, m_unattendedPaused);
    pausedLine->setObjectName(QStringLiteral("home-unattended-paused"));
    // Replaces the muted colour set by mutedLabel, because a widget has a single style sheet.
    pausedLine->setStyleSheet(QStringLiteral("color: %1;").arg(css(warningColor())));
    pausedRow->addWidget(pausedLine, 1);
    auto* resume = button(QStringLiteral("home-unattended-resume"), QStringLiteral("text"), m_unattendedPaused);
    resume->setText(QStringLiteral("Resume"));
    pausedRow->addWidget(resume);
    m_unattendedPaused->hide();
    column->addWidget(m_unattendedPaused);
    connect(resume, &QPushButton::clicked, this, [this] { startDetached(resumeUnattended()); });

    m_hostStatus = new HostStatusCard(
        m_hub,
        [hub] {
            if (!hub)
                return;
            // Cleared before the listeners are told, so that one that reads the Desk in answer
            // finds the notice already gone.
            hub->setHostNotice(QString());
            hub->notifyListeners();
        },
        frame);
    column->addWidget(m_hostStatus);
    return frame;
}

// The connect card, not these widgets, holds the typed ID and the chosen mode. The handlers here
// write to the card, and refreshConnect() brings its state back into the widgets.
QWidget* HomePage::buildConnectPanel()
{
    auto* frame = panel(QStringLiteral("home-connect-panel"), this);
    auto* column = new QVBoxLayout(frame);
    auto* connectHeader = header(themed(this, "go-next", QStyle::SP_ArrowForward), accent(), QString(), frame);
    // The header is made with an empty text and its label is kept, so that refreshConnect() can
    // set the translated title each time.
    m_connectLabel = connectHeader->findChild<QLabel*>(QStringLiteral("panel-label"));
    column->addWidget(connectHeader);

    m_field = new DeskIdField(frame);
    m_field->setObjectName(QStringLiteral("connect-target"));
    column->addWidget(m_field);
    m_error = new NoticeLabel(frame);
    m_error->setObjectName(QStringLiteral("connect-error"));
    m_error->setStyleSheet(QStringLiteral("color: %1;").arg(css(danger())));
    column->addWidget(m_error);
    // Typing changes the target and passes the card's current mode back unchanged, so editing the
    // ID does not switch between attended and unattended.
    connect(m_field, &DeskIdField::deskIdEdited, this, [this](const QString& text) {
        ConnectCard& card = m_shell.connectCard();
        card.set(text, std::nullopt, card.unattended());
    });
    connect(m_field, &QLineEdit::returnPressed, this, &HomePage::submit);

    auto* modes = new QWidget(frame);
    auto* modeRow = new QHBoxLayout(modes);
    modeRow->setContentsMargins(0, 0, 0, 0);
    modeRow->setSpacing(0);
    m_mode = new QButtonGroup(this);
    m_mode->setExclusive(true);
    // Makes one half of the mode switch. The group id carries the choice, 1 for unattended and 0
    // for attended, and the click handler below reads it back, so the two must agree.
    auto segment = [&](const QString& key, const QString& label, const QIcon& icon, bool unattended) {
        auto* b = new QToolButton(modes);
        b->setObjectName(key);
        b->setText(label);
        b->setIcon(icon);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setCheckable(true);
        b->setProperty("kind", QStringLiteral("segmented"));
        b->setFocusPolicy(Qt::StrongFocus);
        m_mode->addButton(b, unattended ? 1 : 0);
        modeRow->addWidget(b);
        return b;
    };
    m_attended = segment(QStringLiteral("connect-attended"), QString(),
                         themed(this, "user-available", QStyle::SP_DirHomeIcon), false);
    m_unattended = segment(QStringLiteral("connect-unattended"), QString(),
                           themed(this, "dialog-password", QStyle::SP_DialogOkButton), true);
    modeRow->addStretch(1);
    column->addWidget(modes);
    // idClicked is sent for user clicks only. The setChecked() call in refreshConnect() does not
    // send it, so showing the card's mode does not write to the card again.
    connect(m_mode, &QButtonGroup::idClicked, this, [this](int id) { m_shell.connectCard().setUnattended(id == 1); });

    m_modeNote = mutedLabel(QString(), 12, frame);
    m_modeNote->setObjectName(QStringLiteral("connect-mode-note"));
    column->addWidget(m_modeNote);

    m_connect = button(QStringLiteral("connect-button"), QStringLiteral("filled"), frame,
                       themed(this, "go-next", QStyle::SP_ArrowForward));
    column->addWidget(m_connect);
    connect(m_connect, &QPushButton::clicked, this, &HomePage::submit);

    // The row holds two icon and text pairs, the wait countdown and the status line.
    // refreshStatusRow() shows one text at a time.
    auto* statusRow = new QHBoxLayout;
    m_waitIcon = plainLabel(frame);
    m_waitIcon->setObjectName(QStringLiteral("connect-wait-icon"));
    m_waitIcon->setFixedSize(18, 18);
    // Runs on the desk clock, the same one connectWait() adds the remaining time to. A deadline
    // taken from another clock would count down wrongly.
    m_wait = new CountdownText(m_hub.deskClock(), frame);
    m_wait->setObjectName(QStringLiteral("connect-wait"));
    m_wait->setStyleSheet(QStringLiteral("color: %1;").arg(css(warningColor())));
    m_wait->setLines(2);
    m_statusIcon = plainLabel(frame);
    m_statusIcon->setObjectName(QStringLiteral("connect-status-icon"));
    m_statusIcon->setFixedSize(18, 18);
    m_status = new NoticeLabel(frame);
    m_status->setObjectName(QStringLiteral("connect-status"));
    statusRow->addWidget(m_waitIcon, 0, Qt::AlignTop);
    statusRow->addWidget(m_wait, 1);
    statusRow->addWidget(m_statusIcon, 0, Qt::AlignTop);
    statusRow->addWidget(m_status, 1);
    column->addLayout(statusRow);

    // Waking the typed desk when it is an account desk asleep with Wake-on-LAN on.
    m_wakeNote = mutedLabel(QString(), 13, frame);
    m_wakeNote->setObjectName(QStringLiteral("connect-wake-note"));
    column->addWidget(m_wakeNote);
    // Stays empty until refreshWake() has a desk to offer waking for.
    m_wakeSlot = new QVBoxLayout;
    column->addLayout(m_wakeSlot);

    m_followUp = button(QStringLiteral("connect-follow-up"), QStringLiteral("text"), frame,
                        themed(this, "document-open-remote", QStyle::SP_DialogOpenButton));
    m_followUp->setIconSize(QSize(18, 18));
    m_followUp->setText(QStringLiteral("Download"));
    column->addWidget(m_followUp, 0, Qt::AlignLeft);
    connect(m_followUp, &QPushButton::clicked, this, &HomePage::openDownloads);

    m_requestCountdown = new CountdownText(m_hub.deskClock(), frame);
    m_requestCountdown->setObjectName(QStringLiteral("request-countdown"));
    QFont small = m_requestCountdown->font();
    small.setPixelSize(13);
    m_requestCountdown->setFont(small);
    m_requestCountdown->setStyleSheet(QStringLiteral("color: %1;").arg(css(muted())));
    m_requestCountdown->setLines(1);
    column->addWidget(m_requestCountdown);
    m_cancelRequest = button(QStringLiteral("cancel-request"), QStringLiteral("text"), frame);
    column->addWidget(m_cancelRequest, 0, Qt::AlignLeft);
    const QPointer<Desk> hub(&m_hub);
    // Checks the Desk again inside the coroutine, because the work is detached and may run after
    // the Desk is gone.
    connect(m_cancelRequest, &QPushButton::clicked, this, [this, hub] {
        startDetached(m_shell.run([hub]() -> QCoro::Task<void> {
            if (!hub)
                co_return;
            auto end = hub->end(QStringLiteral("request_cancelled"));
            co_await std::move(end);
        }));
    });
    column->addStretch(1);
    return frame;
}

void HomePage::refresh()
{
    refreshLink();
    refreshConnect();
    // Paused counts only while unattended access is enabled: with enabled false and paused true,
    // the ordinary line shows. The two lines exclude each other.
    const UnattendedPolicy& policy = m_hub.unattendedHosting().policy();
    const bool paused = policy.enabled && policy.paused;
    m_unattendedPaused->setVisible(paused);
    m_unattendedLine->setVisible(!paused);
}

QCoro::Task<void> HomePage::resumeUnattended()
{
    // The page may be destroyed while the question is open, so members may be used after the wait
    // only once this pointer has been checked.
    const QPointer<HomePage> self(this);
    auto asking = confirmWidening(this, m_hub.ownTab(),
                                  QStringLiteral("Trusted devices and anyone with the password can then open this desk "
                                                 "again with nobody here to approve."),
                                  QStringLiteral("Resume unattended access?"), true, QStringLiteral("Resume"));
    const bool yes = co_await std::move(asking);
    // A closed page counts as a refusal. The check must come before the next use of m_hub or
    // m_shell, which are members of the page.
    if (!self || !yes)
        co_return;
    const QPointer<Desk> hub(&m_hub);
    auto running = m_shell.run([hub]() -> QCoro::Task<void> {
        if (!hub)
            co_return;
        auto resuming = hub->unattendedHosting().resume();
        co_await std::move(resuming);
    });
    // Nothing after this wait touches the page, so it may close while the resume is still running.
    co_await std::move(running);
}

void HomePage::refreshLink()
{
    const Desk& hub = m_hub;
    m_deskId->setText(shownDeskId(hub.identity().publicId()));
    m_note->setText(deskIdNote(hub));

    const LinkState state = hub.link().linkState();
    const bool connecting = state == LinkState::connecting;
    enum class Row { online, replaced, reconnecting, offline };
    // Picks exactly one group of buttons, first match first, so a replaced desk offers Use it here
    // even while retrying. A first attempt has no group of its own: state connecting, not
    // replaced, gives Row::offline, whose Go online button then reads "Connecting…" and is
    // disabled.
    const Row row = state == LinkState::online ? Row::online
        : hub.link().replaced()                ? Row::replaced
        : state == LinkState::retrying         ? Row::reconnecting
                                               : Row::offline;
    m_goOffline->setVisible(row == Row::online);
    m_goOffline->setText(trText(QStringLiteral("Go offline")));
    m_goOffline->setEnabled(!connecting);
    m_useItHere->setVisible(row == Row::replaced);
    m_useItHere->setEnabled(!connecting);
    m_reconnect->setVisible(row == Row::reconnecting);
    // An automatic attempt runs: it is already reconnecting.
    m_reconnect->setEnabled(!hub.link().isConnecting());
    m_reconnect->setText(hub.link().everOnline() ? QStringLiteral("Reconnect now") : QStringLiteral("Try again now"));
    m_stayOffline->setVisible(row == Row::reconnecting);
    m_stayOffline->setText(trText(QStringLiteral("Stay offline")));
    // Shown under the same conditions that can make the note above point to the server address in
    // Settings: never online, and with an error to tell.
    m_serverSettings->setVisible(row == Row::reconnecting && !hub.link().everOnline()
                                 && !hub.link().linkError().isEmpty());
    m_serverSettings->setText(trText(QStringLiteral("Control server settings")));
    m_goOnline->setVisible(row == Row::offline);
    m_goOnline->setText(connecting ? trText(QStringLiteral("Connecting…")) : trText(QStringLiteral("Go online")));
    m_goOnline->setEnabled(!hub.initializing() && !connecting);
    m_copyId->setVisible(!hub.identity().publicId().isEmpty());
    m_copyId->setText(trText(QStringLiteral("Copy ID")));
}

// Turns the Desk's remaining time into a fixed moment for the countdown: with the clock at
// 1,000,000 ms and 5,000 ms left, the result is 1,005,000. During a session or a request there is
// no wait to show, whatever the Desk holds for that target.
std::optional<qint64> HomePage::connectWait() const
{
    if (m_hub.session() || m_hub.isRequesting())
        return std::nullopt;
    const ConnectCard& card = m_shell.connectCard();
    const auto wait = m_hub.waitFor(card.target(), card.unattended());
    if (!wait)
        return std::nullopt;
    return m_hub.deskClock().nowMs() + *wait;
}

bool HomePage::connectStatusStale() const
{
    // The typed text is normalized before it is compared, so a difference in how the same ID is
    // written should not count as another desk. An empty field is not stale, so the last status
    // stays readable after the field is cleared.
    const QString typed = normalizeDeskId(m_shell.connectCard().target());
    return m_hub.link().isOnline() && !m_hub.session() && !m_hub.isRequesting() && !m_hub.requestedDeskId().isEmpty()
        && !typed.isEmpty() && typed != m_hub.requestedDeskId();
}

void HomePage::refreshConnect()
{
    const Desk& hub = m_hub;
    const ConnectCard& card = m_shell.connectCard();
    // Typing reaches the card and comes back here with the same text. Writing only on a difference
    // leaves the field alone during editing, while a target set from elsewhere still arrives.
    if (m_field->text() != card.target())
        m_field->setFieldText(card.target());
    m_error->setVisible(card.error().has_value());
    m_error->setNotice(card.error().value_or(QString()));

    m_connectLabel->setText(trText(QStringLiteral("CONNECT TO A DESK")));
    m_field->setPlaceholderText(trText(QStringLiteral("Enter 9-digit desk ID")));
    m_attended->setText(trText(QStringLiteral("Attended")));
    m_unattended->setText(trText(QStringLiteral("Unattended")));
    m_cancelRequest->setText(trText(QStringLiteral("Cancel request")));

    // Checking one button unchecks the other, since the group is exclusive. The mode cannot be
    // changed during a session.
    const bool unattended = card.unattended();
    (unattended ? m_unattended : m_attended)->setChecked(true);
    m_attended->setEnabled(!hub.session());
    m_unattended->setEnabled(!hub.session());
    m_modeNote->setText(unattended ? trText(QStringLiteral(
                            "No one needs to be there. The other desk must be the Farolivent app on Windows or Linux "
                            "with unattended access turned on, while its owner is signed in. Uses this device's "
                            "trusted key, or asks for the password the owner set."))
                                   : trText(QStringLiteral("Someone at the other desk approves the request.")));
    m_connect->setText(unattended ? trText(QStringLiteral("Connect unattended"))
                                  : trText(QStringLiteral("Connect to desk")));

    // Read once and handed on, so that the disabled button and the countdown explaining it rest on
    // the same answer.
    const std::optional<qint64> wait = connectWait();
    const bool updateRequired = hub.updateRequired();
    m_connect->setEnabled(hub.link().isOnline() && !hub.session() && !hub.isRequesting() && !wait && !updateRequired);

    const bool stale = connectStatusStale();
    refreshStatusRow(wait, stale);
    // The download offer belongs to the last request, so it goes when a session exists or the
    // field names another desk.
    m_followUp->setVisible(hub.requestFollowUp() == std::optional<QString>(QStringLiteral("update")) && !hub.session()
                           && !stale);

    // A pending request counts as the user's own only when this desk is not the host; an incoming
    // one gets neither the countdown nor the cancel button.
    const bool ownPending = hub.pending() && !hub.host();
    const std::optional<qint64> expiresAt = hub.session() ? hub.session()->requestExpiresAt() : std::nullopt;
    // A value in expiresAt proves there is a session, so the dereference after it holds; keep that
    // order. Unattended requests show no countdown, because nobody is there to accept.
    const bool counting = ownPending && expiresAt && !hub.session()->unattended();
    m_requestCountdown->setVisible(counting);
    if (counting)
        m_requestCountdown->setCountdown(*expiresAt, [](qint64 remaining) -> QString {
            return QStringLiteral("The person at that desk has ") + formatClock(remaining)
                + QStringLiteral(" to accept.");
        });
    m_cancelRequest->setVisible(ownPending);
    refreshWake();
}

// Keeps at most one wake action, for the desk in the field. It is reused while the device stays
// the same, so an action under way is not thrown away by each refresh.
void HomePage::refreshWake()
{
    std::optional<AccountDevice> desk;
    if (!m_hub.session())
        desk = m_hub.accountState().accountDeskById(m_shell.connectCard().target());
    const bool shows = desk && WakeDeskAction::shows(m_hub, *desk);
    // The action can show for a desk that is not wakeable; the note, which says Wake-on-LAN is on,
    // is then left hidden.
    m_wakeNote->setVisible(shows && desk->wakeable());
    if (shows)
        m_wakeNote->setText((desk->name.isEmpty() ? QStringLiteral("This desk") : desk->name)
                            + QStringLiteral(" is offline. Wake-on-LAN is on for it."));
    // When nothing is to be shown, desk may be empty. The test of shows comes first so that desk
    // is not dereferenced in that case.
    if (m_wake && (!shows || m_wake->device().deviceId != desk->deviceId)) {
        // It may be inside its own change handler: it goes once that has returned.
        m_wake->hide();
        m_wake->deleteLater();
        // deleteLater() leaves the object alive until control is back in the event loop, so the
        // guarded pointer would still be set. Clearing it here lets the code below create the next
        // action in this same call.
        m_wake = nullptr;
    }
    if (!shows)
        return;
    if (m_wake) {
        m_wake->setDevice(*desk);
        return;
    }
    // The callback can come later, so it holds a guarded page and its own copy of the ID instead
    // of the local desk, which ends with this method.
    const QPointer<HomePage> page(this);
    const QString publicId = desk->publicId;
    m_wake = new WakeDeskAction(
        m_hub, *desk,
        [page, publicId] {
            if (page)
                startDetached(connectTo(page->m_hub, page->m_shell, publicId));
        },
        this);
    m_wakeSlot->addWidget(m_wake);
}

void HomePage::refreshStatusRow(std::optional<qint64> wait, bool stale)
{
    const Desk& hub = m_hub;
    const bool hostSession = hub.host();
    const ConnectCard& card = m_shell.connectCard();
    // A wait concerns requests made from here, so it is not shown while this desk is host. The
    // status line takes the place instead, with an empty text.
    const bool waiting = wait && !hostSession;
    m_waitIcon->setVisible(waiting);
    m_wait->setVisible(waiting);
    m_status->setVisible(!waiting);
    if (waiting) {
        const bool lockout = hub.waitIsLockout(card.target(), card.unattended());
        m_waitIcon->setPixmap(
            themed(this, lockout ? "system-lock-screen" : "appointment-soon", QStyle::SP_MessageBoxWarning)
                .pixmap(18, 18));
        // The formatter is kept by the countdown and called after this method has returned, so it
        // captures copies and a guarded pointer.
        const QPointer<Desk> client(&m_hub);
        const QString target = card.target();
        const bool unattended = card.unattended();
        m_wait->setCountdown(*wait, [client, target, unattended](qint64 remaining) {
            // The Desk may have dropped the wait before the deadline; the text then turns empty
            // instead of counting on.
            if (!client || !client->waitFor(target, unattended))
                return QString();
            // Remaining time is raised to the shortest shown value, so at 0 ms left the text is
            // still formed for shortestShownMs and not for zero or less.
            return client->waitText(target, std::max(remaining, RequestWaits::shortestShownMs), unattended)
                .value_or(QString());
        });
        m_statusIcon->setVisible(false);
        return;
    }

    // No icon and a muted colour are what remain for a stale status and for state none. The switch
    // has no default case, so compilers that check enum switches can point out a new state.
    std::optional<QStyle::StandardPixmap> icon;
    const char* iconName = "";
    Argb color = muted();
    if (!stale) {
        switch (hub.controllerAuthState()) {
        case ControllerAuthState::pending:
        case ControllerAuthState::passwordRequired:
        case ControllerAuthState::codeRequired:
        case ControllerAuthState::authenticating:
            icon = QStyle::SP_DialogOkButton, iconName = "dialog-password", color = accent();
            break;
        case ControllerAuthState::authenticated:
            icon = QStyle::SP_DialogApplyButton, iconName = "security-high", color = green();
            break;
        case ControllerAuthState::lockedOut:
            icon = QStyle::SP_MessageBoxWarning, iconName = "system-lock-screen", color = warningColor();
            break;
        case ControllerAuthState::failed:
        case ControllerAuthState::unsupported:
            icon = QStyle::SP_MessageBoxCritical, iconName = "security-low", color = danger();
            break;
        case ControllerAuthState::none:
            break;
        }
    }
    m_statusIcon->setVisible(icon.has_value());
    if (icon)
        m_statusIcon->setPixmap(themed(this, iconName, *icon).pixmap(18, 18));
    // The wording must follow the same stale flag as the icon: after a failed request to one desk,
    // typing another ID gives a muted "Ready to connect" without the red icon.
    m_status->setNotice(hostSession ? QString() : stale ? QStringLiteral("Ready to connect") : hub.statusText());
    m_status->setStyleSheet(QStringLiteral("color: %1;").arg(css(color)));
    m_status->setAccessibleDescription(m_status->notice());
}

// Reached from the button and from Enter in the field. Enter does not depend on the button being
// enabled, so connectTo() has to cope with a request that cannot be made now.
void HomePage::submit()
{
    startDetached(connectTo(m_hub, m_shell, m_field->text()));
}

void HomePage::copyId()
{
    // Copies the ID as stored, not in the grouped form shown on the page.
    const QString id = m_hub.identity().publicId();
    if (id.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(id);
    m_shell.snack(trText(QStringLiteral("ID copied")), 2000);
}

void HomePage::openDownloads()
{
    const QString address = m_hub.accountState().webOrigin() + QStringLiteral("/downloads");
    // A browser that will not open is reported by throwing inside the runner, so this failure
    // takes the same path as those of the other actions.
    if (!QDesktopServices::openUrl(QUrl(address)))
        startDetached(m_shell.run([address]() -> QCoro::Task<void> {
            // The co_return after the throw is not reached, but it makes the lambda a coroutine.
            // Without it, the exception would leave the call itself instead of being carried by
            // the task.
            throw StateError(QStringLiteral("Could not open ") + address + QStringLiteral(" in your browser."));
            co_return;
        }));
}

bool HomePage::panelsSideBySide() const
{
    return m_panels->direction() == QBoxLayout::LeftToRight;
}

void HomePage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The limit itself still stacks: 650 pixels of content width gives one column, 651 gives two.
    const auto direction = contentsRect().width() > sideBySideAbove ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    // Resize events come in quick series while a window is dragged, so the layout is touched only
    // when the direction really changes.
    if (m_panels->direction() != direction)
        m_panels->setDirection(direction);
}

} // namespace fv
