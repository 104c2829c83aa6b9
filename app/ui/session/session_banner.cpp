/*
 * Draws the strip for a running session and turns its buttons into session actions. A tab change
 * runs refresh(), which reads the session again and rewrites the widgets; the buttons do not
 * change the shown state themselves but start an action, and a later refresh shows what came of
 * it. In a narrow window the permission chips give way to a button that opens PermissionsSheet,
 * which follows the same tab and sends its switches back through the banner's toggle().
 * SessionBannerSlot makes and deletes the banner for the tab it follows. Tab and banner can go
 * away while a question is open, so the tasks hold a TabRef and test it when they resume.
 */
#include "ui/session/session_banner.h"

#include "desk/desk.h"
#include "ui/tabs/tab_list.h"
#include "desk/host_notices.h"
#include "media/video_renderer.h"
#include "platform/async.h"
#include "service/api_error.h"
#include "session/host_banner.h"
#include "session/session_chat.h"
#include "session/session_host_auth.h"
#include "session/session_media.h"
#include "session/session_peer.h"
#include "session/session_summaries.h"
#include "text/capability.h"
#include "text/i18n.h"
#include "theme/palette.h"
#include "ui/controls/flow_layout.h"
#include "ui/controls/plain_text.h"
#include "ui/session/inactivity_banner.h"
#include "ui/session/session_bound_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QColor>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace fv {

namespace {

const QString kInputControl = wireName(Capability::inputControl);

// Eight digits with the alpha first, the form Qt style sheets read: 0x80FF0000 gives #80ff0000.
QString hexArgb(Argb color)
{
    return QColor::fromRgba(color).name(QColor::HexArgb);
}

// Looks the name up in the desktop's icon theme and takes the style's own icon where the theme has
// none.
QIcon themedIcon(QWidget* widget, const char* name, QStyle::StandardPixmap fallback)
{
    return QIcon::fromTheme(QString::fromLatin1(name), widget->style()->standardIcon(fallback));
}

// `text` laid out in `width` and cut with an ellipsis after `lines` lines.
QString elideLines(const QString& text, const QFont& font, int width, int lines)
{
    // A width of zero or less means there is no layout to measure against yet, so the text comes
    // back whole.
    if (text.isEmpty() || width <= 0)
        return text;
    QTextLayout layout(text, font);
    layout.beginLayout();
    QString out;
    int line = 0;
    for (;;) {
        QTextLine textLine = layout.createLine();
        if (!textLine.isValid())
            break;
        textLine.setLineWidth(width);
        ++line;
        const QString piece = text.mid(textLine.textStart(), textLine.textLength());
        // The last allowed line takes all the text that is left and cuts it to one width;
        // simplified() turns line breaks into spaces so that it stays one line. With two lines and
        // a text wrapping as "aaa ", "bbb ", "ccc", the first piece is kept and "bbb ccc" is cut
        // to something like "bbb…".
        if (line == lines && textLine.textStart() + textLine.textLength() < text.size()) {
            const QString rest = text.mid(textLine.textStart());
            out += QFontMetrics(font).elidedText(rest.simplified(), Qt::ElideRight, width);
            break;
        }
        // Pieces are joined without added line breaks; the label wraps the result again.
        out += piece;
        if (line == lines)
            break;
    }
    layout.endLayout();
    return out;
}

// The session is one this banner shows: the desk's session and not pending.
const Session* runningSession(const SessionTab& tab)
{
    const Session* session = tab.session();
    return session && !session->pending() ? session : nullptr;
}

// True when the controller asked for computer audio in an accepted, attended session but the host
// has no switch for it. The banner and the sheet then show a disabled entry that says why.
bool audioOnlyAtAccept(const SessionTab& tab, const Session& session)
{
    // A host that cannot share sound (every Linux host, whose audio guard never allows it)
    // offers no computer audio at all, so nothing can be shared only at acceptance.
    return session.host() && session.hostAuthorized() && !session.unattended() && tab.desk.soundShareable()
        && session.state().requested().contains(Capability::audioListen)
        && !session.hostPermissionChoices().contains(wireName(Capability::audioListen));
}

} // namespace

// ---- SessionBanner

SessionBanner::SessionBanner(SessionTab& tab, ActionRunner run, QWidget* parent)
    : QFrame(parent), m_tab(tab), m_run(std::move(run))
{
    setObjectName(QStringLiteral("session-banner"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(6);

    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    m_icon = plainLabel(this);
    m_icon->setObjectName(QStringLiteral("session-banner-icon"));
    top->addWidget(m_icon, 0, Qt::AlignTop);
    // The summary over its twin with the control flag flipped: the twin keeps the room of the
    // longer text, so switching control does not move the banner's contents.
    auto* summaryCell = new QGridLayout;
    summaryCell->setContentsMargins(0, 0, 0, 0);
    m_summary = plainLabel(this);
    m_summary->setObjectName(QStringLiteral("session-status"));
    m_summary->setWordWrap(true);
    // An ignored width keeps a long summary from forcing the window wider; the text wraps instead.
    m_summary->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_summaryTwin = plainLabel(this);
    m_summaryTwin->setObjectName(QStringLiteral("session-status-twin"));
    m_summaryTwin->setWordWrap(true);
    m_summaryTwin->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // A hidden widget normally gives up its room. This policy keeps it, and as both labels share
    // grid cell 0, 0, the cell is as high as the taller of the two.
    QSizePolicy kept = m_summaryTwin->sizePolicy();
    kept.setRetainSizeWhenHidden(true);
    m_summaryTwin->setSizePolicy(kept);
    m_summaryTwin->hide();
    summaryCell->addWidget(m_summaryTwin, 0, 0);
    summaryCell->addWidget(m_summary, 0, 0);
    top->addLayout(summaryCell, 1);
    m_stop = new QPushButton(this);
    m_stop->setObjectName(QStringLiteral("session-stop"));
    m_stop->setStyleSheet(QStringLiteral("QPushButton#session-stop { background: #c62828; color: white;"
                                         " border: none; border-radius: 6px; padding: 5px 14px; }"
                                         "QPushButton#session-stop:disabled { background: #7f3b3b; }"));
    connect(m_stop, &QPushButton::clicked, this, [this] {
        // A click while the session is already ending does nothing, so the end is not asked for
        // twice.
        if (!m_tab.session() || m_tab.session()->ending())
            return;
        // The action can run or resume after the tab has closed, so it gets a TabRef to test and
        // captures neither `this` nor the plain reference.
        TabRef tab(m_tab);
        const QString reason = m_tab.host() ? QStringLiteral("host_stopped") : QStringLiteral("controller_stopped");
        m_run([tab, reason]() -> QCoro::Task<void> {
            if (!tab)
                co_return;
            auto ending = tab->end(reason);
            co_await std::move(ending);
        });
    });
    top->addWidget(m_stop, 0, Qt::AlignTop);
    column->addLayout(top);

    m_chips = new QWidget(this);
    m_chips->setObjectName(QStringLiteral("banner-chips"));
    m_chipsLayout = new FlowLayout(m_chips, 6);
    m_chipsLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_chips);

    m_hint = plainLabel(this, widenRefusedText());
    m_hint->setObjectName(QStringLiteral("widen-refused-hint"));
    m_hint->setWordWrap(true);
    column->addWidget(m_hint);

    m_actions = new QWidget(this);
    m_actions->setObjectName(QStringLiteral("banner-actions"));
    auto* actions = new FlowLayout(m_actions, 6);
    actions->setContentsMargins(0, 0, 0, 0);
    m_permissions = new QPushButton(themedIcon(this, "preferences-system", QStyle::SP_FileDialogDetailedView),
                                    QStringLiteral("Permissions"), m_actions);
    m_permissions->setObjectName(QStringLiteral("banner-permissions"));
    m_permissions->setProperty("kind", QStringLiteral("outlined"));
    connect(m_permissions, &QPushButton::clicked, this, &SessionBanner::openPermissions);
    actions->addWidget(m_permissions);
    m_sendClipboard = new QPushButton(QStringLiteral("Send clipboard"), m_actions);
    m_sendClipboard->setObjectName(QStringLiteral("send-clipboard"));
    m_sendClipboard->setProperty("kind", QStringLiteral("outlined"));
    connect(m_sendClipboard, &QPushButton::clicked, this, [this] {
        // The session is looked up when the action runs, not at the click, since it may have ended
        // in between.
        TabRef tab(m_tab);
        m_run([tab]() -> QCoro::Task<void> {
            if (tab && tab->session())
                tab->session()->chatPart().sendClipboard();
            co_return;
        });
    });
    actions->addWidget(m_sendClipboard);
    m_trust = new QPushButton(m_actions);
    m_trust->setObjectName(QStringLiteral("banner-trust"));
    m_trust->setProperty("kind", QStringLiteral("outlined"));
    connect(m_trust, &QPushButton::clicked, this, &SessionBanner::trust);
    actions->addWidget(m_trust);
    column->addWidget(m_actions);

    m_notice = plainLabel(this);
    m_notice->setObjectName(QStringLiteral("banner-notice"));
    m_notice->setWordWrap(true);
    m_notice->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The height is fixed because refresh() sets it by line count; the ignored width keeps a long
    // notice from widening the banner.
    m_notice->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    column->addWidget(m_notice);

    m_inactivity = new InactivityBanner(tab, this);
    column->addWidget(m_inactivity);

    // Later changes arrive through the subscription; the direct call below draws the state the tab
    // has now.
    onTabChanged(m_tab, this, [this] { refresh(); });
    refresh();
}

// The sheet is a child of the window, not of the banner, so Qt would not delete it along with the
// banner. deleteLater() lets a handler of the sheet that is still running finish first.
SessionBanner::~SessionBanner()
{
    if (m_sheet)
        m_sheet->deleteLater();
}

// Measured on the whole window, not on the banner.
bool SessionBanner::narrow() const
{
    return window()->width() < narrowWidth;
}

// Gives the full notice, not the shortened text in the label. isVisible() is also false while a
// parent is hidden, so a banner that is not on screen has no notice text.
QString SessionBanner::noticeText() const
{
    return m_notice->isVisible() ? m_noticeFull : QString();
}

void SessionBanner::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    // After the layout has settled: the width decides chips or "Permissions".
    QTimer::singleShot(0, this, &SessionBanner::refresh);
}

bool SessionBanner::event(QEvent* event)
{
    // A new theme: the colours are formed again (the banner's own style sheet changes only
    // with them, so this does not come back).
    if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange)
        QTimer::singleShot(0, this, &SessionBanner::refresh);
    return QFrame::event(event);
}

// Restyling and showing widgets can send events that lead back here, so a nested call returns at
// once. The flag has to be cleared on each way out, the early return without a session included;
// otherwise the banner would never refresh again.
void SessionBanner::refresh()
{
    if (m_refreshing)
        return;
    m_refreshing = true;
    const Session* session = runningSession(m_tab);
    setVisible(session != nullptr);
    if (!session) {
        m_refreshing = false;
        return;
    }
    const bool host = session->host();
    const bool isNarrow = narrow();
    const QString style = QStringLiteral("#session-banner { background: %1; }"
                                         " #banner-notice { color: %2; font-size: 13px; }"
                                         " #widen-refused-hint { color: %3; font-size: 13px; }"
                                         // The fill and the check mark show a chip is on; bold
                                         // text would not fit the chip's measured width.
                                         " #banner-chips QPushButton:checked { font-weight: normal; }")
                              .arg(hexArgb(host ? hostTint() : sessionTint()), hexArgb(muted()),
                                   hexArgb(warningColor()));
    // Setting a sheet restyles the banner and its children even when the text is the same, so it
    // is set only when a colour has changed.
    if (styleSheet() != style)
        setStyleSheet(style);
    m_icon->setPixmap(themedIcon(this, host ? "screen-shared" : "video-display",
                                 host ? QStyle::SP_DesktopIcon : QStyle::SP_ComputerIcon)
                          .pixmap(22, 22));

    // Summary line.
    QString summary;
    // For a host this is the same sentence with remote control switched the other way; for a
    // controller it equals the summary, as nothing there can be switched.
    QString twin;
    if (host) {
        const auto& route = session->peer().route();
        const std::optional<QString> routeLabel = route ? std::optional<QString>(route->label()) : std::nullopt;
        const bool control = session->capabilities().contains(kInputControl);
        summary = hostBannerSummary(session->hostAuthorized(), control, session->peerName(), routeLabel,
                                    session->unattended());
        twin = hostBannerSummary(session->hostAuthorized(), !control, session->peerName(), routeLabel,
                                 session->unattended());
        m_summary->setAccessibleName(summary);
        m_summary->setAccessibleDescription(QString());
    } else {
        summary = session->controllerStatusLine();
        // The quality text is added only once a picture has arrived.
        const bool videoArrived = m_tab.renderer().hasPicture();
        const QString quality = session->media().qualityText();
        if (videoArrived && !quality.isEmpty())
            summary += QStringLiteral(" · ") + quality;
        twin = summary;
        // The accessible name leaves the quality out and the description carries it, so a changing
        // quality does not change the label's name.
        m_summary->setAccessibleName(session->controllerStatusLine());
        m_summary->setAccessibleDescription(videoArrived ? quality : QString());
    }
    m_summary->setText(summary);
    // Compared by character count: with a summary of 40 characters and a twin of 46, the hidden
    // label gets the 46, and the row is already high enough when control is switched.
    m_summaryTwin->setText(twin.size() > summary.size() ? twin : summary);
    setPlainToolTip(m_summary, summary);

    // Stop.
    const QString stopText = host ? trText(QStringLiteral("Stop session")) : trText(QStringLiteral("End session"));
    setPlainToolTip(m_stop, stopText);
    // A narrow window gets the short word; the tooltip still has the full one.
    m_stop->setText(isNarrow ? QStringLiteral("Stop") : stopText);
    m_stop->setEnabled(!session->ending());

    // Chips.
    const QStringList choices = host ? session->hostPermissionChoices() : QStringList();
    // A hold matters only on the host's side: it stops rights from being added but not from being
    // taken away.
    const bool held = host && session->held();
    const QStringList granted = session->capabilities();
    const bool audioAtAccept = host && audioOnlyAtAccept(m_tab, *session);
    const bool showChips = !isNarrow && !choices.isEmpty();
    // A key of everything the chips show. Choices a and b with only a granted, during a hold, give
    // "a+,b-,held". The chips are rebuilt only when the key changes, so an unrelated refresh does
    // not take the focus or a half-made click from them. It is empty while the chips are hidden,
    // so going narrow removes them and going wide builds them again.
    QString shape;
    if (showChips) {
        for (const QString& c : choices)
            shape += c + (granted.contains(c) ? QStringLiteral("+") : QStringLiteral("-")) + QStringLiteral(",");
        shape += held ? QStringLiteral("held") : QString();
        shape += audioAtAccept ? QStringLiteral("audio") : QString();
    }
    if (shape != m_chipsShape) {
        m_chipsShape = shape;
        // takeAt() hands over the layout item but not its widget, so both are released here. The
        // chip goes through deleteLater() because this refresh may be running inside that chip's
        // own click.
        while (QLayoutItem* item = m_chipsLayout->takeAt(0)) {
            if (QWidget* widget = item->widget()) {
                widget->hide();
                widget->deleteLater();
            }
            delete item;
        }
        if (showChips) {
            for (const QString& capability : choices) {
                const bool on = granted.contains(capability);
                // Only a chip that is off can be blocked; one that is on can be turned off during
                // a hold.
                const bool blocked = !on && held;
                auto* chip = new QPushButton(
                    themedIcon(this, on ? "object-select" : "list-remove",
                               on ? QStyle::SP_DialogApplyButton : QStyle::SP_TitleBarMinButton),
                    hostCapabilityLabel(capability), m_chips);
                chip->setObjectName(QStringLiteral("chip-") + capability);
                // Outlined when off, filled when on: the theme's segmented look.
                chip->setProperty("kind", QStringLiteral("segmented"));
                chip->setCheckable(true);
                chip->setChecked(on);
                chip->setEnabled(!blocked);
                setPlainToolTip(chip,
                                on            ? QStringLiteral("Turn off")
                                    : blocked ? widenRefusedText()
                                              : QStringLiteral("Allow"));
                // `on` is the state the chip was built with. A changed grant changes the key and
                // rebuilds the chips, so the captured value stays right for as long as the chip is
                // shown.
                connect(chip, &QPushButton::clicked, this, [this, chip, capability, on] {
                    chip->setChecked(on); // the desk's state decides, not the click
                    toggle(capability, !on);
                });
                m_chipsLayout->addWidget(chip);
            }
            if (audioAtAccept) {
                const QString tip = QStringLiteral("Computer audio can be shared only when you accept a request.");
                auto* chip = new QPushButton(themedIcon(this, "list-remove", QStyle::SP_TitleBarMinButton),
                                             QStringLiteral("Computer audio"), m_chips);
                chip->setObjectName(QStringLiteral("chip-audio-at-accept"));
                chip->setProperty("kind", QStringLiteral("segmented"));
                chip->setEnabled(false);
                setPlainToolTip(chip, tip);
                chip->setAccessibleName(QStringLiteral("Computer audio. ") + tip);
                m_chipsLayout->addWidget(chip);
            }
        }
    }
    m_chips->setVisible(showChips);
    // Not tied to the chips, so a narrow window shows the hint as well.
    m_hint->setVisible(held && !choices.isEmpty());

    // Actions.
    const SessionChat& chat = session->chatPart();
    const bool sendingClipboard = host && chat.clipboardDirection(true);
    const bool permissionsShown = isNarrow && !choices.isEmpty();
    // Shown while the clipboard right can be switched, even if it is off, and enabled only when
    // sending is possible. Switching the right then greys the button instead of making it come and
    // go.
    const bool clipboardShown = host && (choices.contains(wireName(Capability::clipboardRead)) || sendingClipboard);
    m_permissions->setVisible(permissionsShown);
    m_sendClipboard->setVisible(clipboardShown);
    m_sendClipboard->setEnabled(sendingClipboard);
    // Trusting the controller's device: offered while it can start, shown disabled while an
    // exchange runs, and "Trusted device" for a controller trusted already.
    const SessionHostAuth& hostAuth = session->hostAuth();
    // At most one of the three states below is true: a running exchange comes before trusted, and
    // trusted before the offer. The label, the enabled state and the visibility all follow from
    // that.
    const bool enrolling = host && hostAuth.enrollInProgress();
    const bool trusted = host && !enrolling && !session->unattended() && hostAuth.peerTrusted();
    const bool canTrust = host && !enrolling && !trusted && hostAuth.canEnroll();
    const bool trustShown = enrolling || trusted || canTrust;
    m_trust->setText(trusted ? QStringLiteral("Trusted device") : QStringLiteral("Trust this device"));
    m_trust->setIcon(themedIcon(this, "security-high", QStyle::SP_DialogApplyButton));
    // Trusting adds rights, so a hold disables it too; the button stays in view.
    m_trust->setEnabled(canTrust && !held);
    m_trust->setVisible(trustShown);
    // The row is hidden when all its buttons are, so it leaves no empty gap in the column.
    m_actions->setVisible(permissionsShown || clipboardShown || trustShown);

    // The host's notice line: room for one line, one more for an outage line, one more when narrow.
    if (host) {
        const QStringList notices = hostBannerNotices(m_tab.desk);
        // An empty list gives an empty string here, not an error.
        m_noticeFull = notices.value(0);
        // The notice must be non-empty first: an absent hold line is compared as an empty string,
        // so an empty notice would match it and be given a second line.
        const bool outage = !m_noticeFull.isEmpty()
            && (m_noticeFull == session->holdLine().value_or(QString())
                || m_noticeFull == session->partnerAwayLine().value_or(QString()));
        // An outage line in a narrow window gets 1 + 1 + 1 = 3 lines, an ordinary notice in a wide
        // one gets 1.
        m_noticeLines = 1 + (outage ? 1 : 0) + (isNarrow ? 1 : 0);
        QFont font = m_notice->font();
        font.setPixelSize(13);
        m_notice->setFont(font);
        m_notice->setFixedHeight(m_noticeLines * noticeLineHeight);
        // Before the first layout the label may have no width yet; the banner's width less its
        // side margins, 12 + 12 = 24, stands in for it.
        const int width = m_notice->width() > 0 ? m_notice->width() : this->width() - 24;
        m_notice->setText(elideLines(m_noticeFull, font, width, m_noticeLines));
        setPlainToolTip(m_notice, m_noticeFull);
        m_notice->setAccessibleName(m_noticeFull);
        // Visible even with an empty text, so the room is kept and a one-line notice does not push
        // anything down when it arrives.
        m_notice->setVisible(true);
    } else {
        m_noticeFull.clear();
        m_notice->setVisible(false);
    }
    m_refreshing = false;
}

// The common way in for the banner's chips and the sheet's switches.
void SessionBanner::toggle(const QString& capability, bool on)
{
    startDetached(toggleTask(capability, on));
}

// Everything needed after the question is copied before it: the banner may be deleted while the
// question is open, so no member is touched after the co_await. The session id is also read first,
// which ties the answer to the session it was asked about and not to one that started meanwhile.
QCoro::Task<void> SessionBanner::toggleTask(QString capability, bool on)
{
    TabRef tab(m_tab);
    const std::optional<QString> sessionId = m_tab.currentSessionId();
    const ActionRunner run = m_run;
    // Only adding a right asks for confirmation; taking one away goes straight to the action.
    if (on) {
        auto asking = confirmWidening(window(), m_tab, hostCapabilityExplanation(capability),
                                      wideningQuestion(capability, m_tab.peerName()));
        const bool allowed = co_await std::move(asking);
        if (!allowed || !tab)
            co_return;
    }
    run([tab, capability, on, sessionId]() -> QCoro::Task<void> {
        // Tested again, because the runner may start the action later than the check above.
        if (!tab)
            co_return;
        auto changing = setPermission(tab->desk, capability, on, sessionId);
        co_await std::move(changing);
    });
}

void SessionBanner::trust()
{
    startDetached(trustTask());
}

// Follows the same pattern as toggleTask(): copies first, then the question, then an action that
// no longer needs the banner.
QCoro::Task<void> SessionBanner::trustTask()
{
    TabRef tab(m_tab);
    const std::optional<QString> sessionId = m_tab.currentSessionId();
    const ActionRunner run = m_run;
    auto asking = confirmWidening(
        window(), m_tab,
        QStringLiteral("You compare a fingerprint next, then choose what it may do. A trusted device "
                       "can later open this desk with nobody here to approve."),
        QStringLiteral("Trust ") + m_tab.peerName() + QStringLiteral(" for unattended access?"), false,
        QStringLiteral("Continue"));
    const bool go = co_await std::move(asking);
    if (!go || !tab)
        co_return;
    run([tab, sessionId]() -> QCoro::Task<void> {
        // If another session has started since the question was asked, the answer does not count
        // for it and nothing begins.
        if (!tab || !tab->session() || tab->currentSessionId() != sessionId)
            co_return;
        tab->session()->hostAuth().startEnroll();
        co_return;
    });
}

void SessionBanner::openPermissions()
{
    // While a sheet is open, another click does not stack a second one on it.
    if (m_sheet)
        return;
    // The window is the parent, so the sheet can be placed against its lower edge; the banner's
    // height says how much to leave free above. open() returns at once, and the sheet deletes
    // itself when it closes.
    m_sheet = new PermissionsSheet(*this, height(), window());
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_sheet->open();
}

// ---- PermissionsSheet

PermissionsSheet::PermissionsSheet(SessionBanner& banner, int bannerHeight, QWidget* parent)
    : QDialog(parent), m_banner(&banner), m_bannerHeight(bannerHeight)
{
    setObjectName(QStringLiteral("permissions-sheet"));
    setWindowTitle(QStringLiteral("Permissions"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_content = new QWidget(scroll);
    new QVBoxLayout(m_content);
    scroll->setWidget(m_content);
    outer->addWidget(scroll);
    onTabChanged(banner.tab(), this, [this] { refresh(); });
    // Without the banner there is no session to read and no toggle() to call, so its destruction
    // also runs refresh(), which then empties and closes the sheet.
    connect(&banner, &QObject::destroyed, this, [this] { refresh(); });
    refresh();
}

void PermissionsSheet::refresh()
{
    // Once closing has begun, further tab changes must not fill the emptied sheet again.
    if (m_closing)
        return;
    const Session* session = m_banner ? runningSession(m_banner->tab()) : nullptr;
    const QStringList choices = session && session->host() ? session->hostPermissionChoices() : QStringList();
    if (choices.isEmpty()) {
        // Nothing to switch any more (the session ended, no rights left): empty, then closed.
        m_closing = true;
        const auto children = m_content->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        for (QWidget* child : children)
            child->deleteLater();
        // The close waits for the event loop because refresh() also runs in the constructor,
        // before openPermissions() has called open(); a done() at that point would come too early.
        QTimer::singleShot(0, this, [this] { done(QDialog::Rejected); });
        return;
    }
    SessionTab& tab = m_banner->tab();
    const bool held = session->held();
    const QStringList granted = session->capabilities();
    const bool audioAtAccept = audioOnlyAtAccept(tab, *session);
    // The same kind of key as the banner's, with the peer name in front because the title shows
    // it: "PC-2|a+,b-,held". An equal key leaves the sheet as it is, with its focus and scroll
    // position.
    QString shape = session->peerName() + QLatin1Char('|');
    for (const QString& c : choices)
        shape += c + (granted.contains(c) ? QStringLiteral("+,") : QStringLiteral("-,"));
    shape += held ? QStringLiteral("held") : QString();
    shape += audioAtAccept ? QStringLiteral("audio") : QString();
    if (shape == m_shape)
        return;
    m_shape = shape;

    // The cast holds because the constructor gives m_content a QVBoxLayout and nothing here
    // replaces it.
    auto* layout = static_cast<QVBoxLayout*>(m_content->layout());
    // As with the chips, deleteLater() is needed because a switch may be the one whose click led
    // here.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    auto* header = new QWidget(m_content);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    QLabel* title = plainLabel(header, QStringLiteral("What ") + session->peerName() + QStringLiteral(" may use"));
    title->setObjectName(QStringLiteral("permissions-title"));
    title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 600;"));
    title->setWordWrap(true);
    headerRow->addWidget(title, 1);
    auto* close = new QPushButton(style()->standardIcon(QStyle::SP_DialogCloseButton), QString(), header);
    close->setObjectName(QStringLiteral("permissions-close"));
    close->setAccessibleName(QStringLiteral("Close permissions"));
    setPlainToolTip(close, QStringLiteral("Close permissions"));
    connect(close, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
    headerRow->addWidget(close, 0, Qt::AlignTop);
    layout->addWidget(header);
    if (held) {
        QLabel* hint = plainLabel(m_content, widenRefusedText());
        hint->setObjectName(QStringLiteral("widen-refused-hint"));
        hint->setWordWrap(true);
        hint->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(hexArgb(warningColor())));
        layout->addWidget(hint);
    }
    for (const QString& capability : choices) {
        const bool on = granted.contains(capability);
        auto* row = new QCheckBox(hostCapabilityLabel(capability), m_content);
        row->setObjectName(QStringLiteral("switch-") + capability);
        row->setChecked(on);
        // During a hold, rights that are on can still be switched off; those that are off are
        // locked.
        row->setEnabled(!(held && !on));
        QPointer<SessionBanner> banner = m_banner;
        // `value` is the state the click asks for, and the box is put back to the old one. If the
        // question is then refused, no grant changes and the sheet is not rebuilt, so without the
        // reset the box would show a right that was not given. setChecked() does not emit clicked,
        // so this does not loop.
        connect(row, &QCheckBox::clicked, this, [banner, row, capability, on](bool value) {
            row->setChecked(on); // the desk's state decides
            if (banner)
                banner->toggle(capability, value);
        });
        layout->addWidget(row);
    }
    // Here the reason stands as text under the disabled entry; the banner's chip has it in a
    // tooltip.
    if (audioAtAccept) {
        auto* row = new QCheckBox(QStringLiteral("Computer audio"), m_content);
        row->setObjectName(QStringLiteral("switch-audio-at-accept"));
        row->setEnabled(false);
        layout->addWidget(row);
        QLabel* subtitle = plainLabel(m_content,
                                      QStringLiteral("Computer audio can be shared only when you accept a request."));
        subtitle->setWordWrap(true);
        subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(hexArgb(muted())));
        layout->addWidget(subtitle);
    }
    layout->addStretch(1);
    // Comes after the rows are added, as the height is taken from the content's size hint.
    place();
}

void PermissionsSheet::place()
{
    QWidget* owner = parentWidget();
    if (!owner)
        return;
    // Over the lower part of the window, below the banner; never under 160 px.
    const int available = owner->height();
    // In a window 600 high with a banner of 120, at most 600 - 120 - 8 = 472 is used; content of
    // 300 asks for 324, so the sheet's top lies at 276. In a window 200 high the limit would be
    // 72, so 160 is used and the sheet covers part of the banner.
    const int most = std::max(160, available - m_bannerHeight - 8);
    const int wanted = std::min(most, std::max(160, m_content->sizeHint().height() + 24));
    resize(owner->width(), wanted);
    // A dialog is a window of its own and is placed in screen coordinates, so the point inside the
    // owner is converted.
    move(owner->mapToGlobal(QPoint(0, available - wanted)));
}

// ---- SessionBannerSlot

SessionBannerSlot::SessionBannerSlot(ActionRunner run, QWidget* parent) : QWidget(parent), m_run(std::move(run))
{
    setObjectName(QStringLiteral("session-banner-slot"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
}

void SessionBannerSlot::follow(SessionTab* tab)
{
    // Made once the shown tab has a running session, dropped when another tab is shown.
    const bool running = tab && runningSession(*tab);
    // Deleted at once and before m_tab changes, so the old banner is never in the layout beside
    // the new one. When only the session ends and the tab stays, the banner is kept, hidden with
    // the slot, and used again for the tab's next session.
    if (tab != m_tab.get() && m_banner) {
        delete m_banner;
        m_banner = nullptr;
    }
    m_tab = TabRef(tab);
    // `running` is true only for a non-null tab, so the dereference below holds; a null tab just
    // hides the slot.
    if (running && !m_banner) {
        m_banner = new SessionBanner(*tab, m_run, this);
        m_layout->addWidget(m_banner);
    }
    setVisible(running);
}

} // namespace fv
