/*
 * Builds two screens in one stack, the normal layout and the sign-in screen, and fits them to the
 * shell's state and the window's width. The constructor makes the fixed widgets once; refresh()
 * then fills them from the hub and the shown client, and pages are added when first needed.
 * Visibility is settled in layers: refresh() goes by content, placeLayout() by width, and
 * placeSession() by the session, its chat sheet and fullscreen. A later layer overrides an earlier
 * one, so they must run in that order. A resize repeats the last two layers and shortens the
 * status text again.
 */
#include "ui/shell/shell_frame.h"

#include "text/i18n.h"
#include "ui/account/desk_sign_in_model.h"
#include "ui/account/sign_in_view.h"
#include "text/notice_text.h"
#include "theme/palette.h"
#include "text/protocol_texts.h"
#include "theme/theme.h"
#include "ui/controls/plain_text.h"
#include "ui/history/notice_banners.h"
#include "ui/shell/desk_shell.h"
#include "ui/shell/page_frame.h"
#include "ui/shell/shell_rules.h"
#include "ui/session/session_banner.h"
#include "platform/async.h"
#include "ui/tabs/session_tabs.h"
#include "ui/tabs/tab_rules.h"
#include "ui/tabs/tab_views.h"
#include "ui/shell/shell_session.h"
#include "ui/session/session_page.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace fv {

namespace {

// The packed value is read as 0xAARRGGBB with its alpha kept. QColor's constructor from a QRgb
// would drop the alpha, and the translucent beam of the brand mark would turn solid.
QColor qcolor(Argb argb)
{
    return QColor::fromRgba(argb);
}

// Indexed by page number, so the order must match the page constants and there must be
// shellPageCount entries. The keys end the buttons' object names, as in "rail-devices" and
// "nav-devices", and are not shown to the user.
const char* const pageKeys[] = {"home", "devices", "history", "settings"};

// The default branch serves the settings page and would also catch a number outside the four
// pages.
QIcon pageIcon(int page)
{
    QStyle* style = QApplication::style();
    switch (page) {
    case homePage:
        return style->standardIcon(QStyle::SP_DirHomeIcon);
    case devicesPage:
        return style->standardIcon(QStyle::SP_ComputerIcon);
    case historyPage:
        return style->standardIcon(QStyle::SP_FileDialogDetailedView);
    default:
        return style->standardIcon(QStyle::SP_FileDialogInfoView);
    }
}

// The brand mark: 30 x 30 with corners rounded by 7, drawn in the brand colours.
QPixmap brandMarkPixmap(qreal dpr)
{
    // The pixmap is sized in device pixels but painted in logical ones: at a ratio of 1.5 it holds
    // 45 x 45 pixels, while the painter below still works on a 30 x 30 square.
    QPixmap pixmap(QSize(30, 30) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    // A new QPixmap starts with undefined content, so the area outside the rounded corners must be
    // cleared first.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, 30, 30), 7, 7);
    // The clip is what rounds the square fill below.
    painter.setClipPath(clip);
    painter.fillRect(QRectF(0, 0, 30, 30), qcolor(accent()));
    // A lighthouse beam: a cream wedge from the lamp at the left.
    QPainterPath beam;
    // The wedge opens from its tip at (9, 15) to 16 high at the right edge, from 7 to 23, so it
    // stays centred on 15.
    beam.moveTo(9, 15);
    beam.lineTo(30, 7);
    beam.lineTo(30, 23);
    beam.closeSubpath();
    painter.fillPath(beam, qcolor(withOpacity(onAccent(), 0.45)));
    painter.setBrush(qcolor(onAccent()));
    painter.setPen(Qt::NoPen);
    // The lamp spans x 6 to 12 and is drawn after the beam, so it covers the beam's tip.
    painter.drawRoundedRect(QRectF(6, 9, 6, 15), 2, 2);
    return pixmap;
}

// "Faro" in the brand taupe and "livent" in the strong brand colour, extra-bold: two plain
// labels side by side, coloured by `paintBrandName`.
QWidget* makeBrandName(QWidget* parent)
{
    auto* name = new QWidget(parent);
    name->setObjectName(QStringLiteral("brand-name"));
    auto* row = new QHBoxLayout(name);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    QFont font = name->font();
    font.setPixelSize(20);
    font.setWeight(QFont::ExtraBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
    for (const char* part : {"Faro", "livent"}) {
        QLabel* label = plainLabel(name, QString::fromLatin1(part));
        // The lower-cased part completes the object name that paintBrandName() looks up; the two
        // must change together.
        label->setObjectName(QStringLiteral("brand-name-") + QString::fromLatin1(part).toLower());
        label->setFont(font);
        row->addWidget(label);
    }
    row->addStretch(1);
    // With the Ignored policy the name's own width does not count in the layout, so on a narrow
    // window the name gives way instead of holding the app bar open.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return name;
}

// Kept apart from makeBrandName() so that refresh() can colour the labels again when the palette
// changes.
void paintBrandName(QWidget* name)
{
    if (auto* faro = name->findChild<QLabel*>(QStringLiteral("brand-name-faro")))
        faro->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(brandTaupe())));
    if (auto* livent = name->findChild<QLabel*>(QStringLiteral("brand-name-livent")))
        livent->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(accent())));
}

} // namespace

// Sets up structure, object names and connections; most texts, colours and visibility wait for the
// first refresh(), so the frame is not ready to show before that. The normal layout is added to
// the stack first and is therefore the current screen until refresh() chooses.
ShellFrame::ShellFrame(DeskShell& shell, QWidget* parent) : QWidget(parent), m_shell(shell)
{
    setObjectName(QStringLiteral("shell-frame"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_screens = new QStackedWidget(this);
    outer->addWidget(m_screens);

    // The normal layout: app bar, then the rail beside the body, then the bottom area.
    m_normal = new QWidget(m_screens);
    m_normal->setObjectName(QStringLiteral("page-frame-layout"));
    auto* column = new QVBoxLayout(m_normal);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeAppBar(m_normal, true));

    auto* middle = new QHBoxLayout();
    middle->setSpacing(0);
    m_rail = makeNavigation(m_normal, true);
    middle->addWidget(m_rail);

    auto* body = new QWidget(m_normal);
    body->setObjectName(QStringLiteral("shell-body"));
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(0);
    m_tabStrip = new SessionTabs(m_shell, body);
    bodyColumn->addWidget(m_tabStrip);
    m_noticeBannersColumn = new QWidget(body);
    m_noticeBannersColumn->setObjectName(QStringLiteral("notice-banners"));
    m_noticeBannersLayout = new QVBoxLayout(m_noticeBannersColumn);
    m_noticeBannersLayout->setContentsMargins(0, 0, 0, 0);
    m_noticeBannersLayout->setSpacing(0);
    bodyColumn->addWidget(m_noticeBannersColumn);
    m_returnBar = new ReturnToSessionBar(m_shell, body);
    bodyColumn->addWidget(m_returnBar);

    m_noticeBanner = new QWidget(body);
    m_noticeBanner->setObjectName(QStringLiteral("notice-banner"));
    m_noticeBanner->setAttribute(Qt::WA_StyledBackground, true);
    auto* noticeRow = new QHBoxLayout(m_noticeBanner);
    noticeRow->setContentsMargins(16, 8, 8, 8);
    m_noticeText = new NoticeLabel(m_noticeBanner);
    m_noticeText->setObjectName(QStringLiteral("notice-text"));
    m_noticeText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    noticeRow->addWidget(m_noticeText, 1);
    m_noticeDismiss = new QPushButton(m_noticeBanner);
    m_noticeDismiss->setObjectName(QStringLiteral("notice-dismiss"));
    m_noticeDismiss->setProperty("kind", QStringLiteral("text"));
    noticeRow->addWidget(m_noticeDismiss);
    // The client is looked up at the moment of the click, so the notice dismissed is that of the
    // client shown then, not of the one shown when the button was made.
    connect(m_noticeDismiss, &QPushButton::clicked, this, [this] {
        m_shell.client().dismissNotice();
        m_shell.rebuildNow();
    });
    bodyColumn->addWidget(m_noticeBanner);

    // The session banner of the shown desk, above the page.
    m_sessionBanner = new SessionBannerSlot(
        [this](std::function<QCoro::Task<void>()> action) { startDetached(m_shell.run(std::move(action))); }, body);
    bodyColumn->addWidget(m_sessionBanner);

    m_pages = new QStackedWidget(body);
    m_pages->setObjectName(QStringLiteral("page-stack"));
    // The page stack alone has a stretch factor here, so it takes the height that the strips and
    // banners above leave over.
    bodyColumn->addWidget(m_pages, 1);
    m_tabStatus = new TabStatusPage(m_shell, m_pages);
    m_pages->addWidget(m_tabStatus);
    middle->addWidget(body, 1);
    column->addLayout(middle, 1);

    m_bottomArea = new QWidget(m_normal);
    m_bottomArea->setObjectName(QStringLiteral("bottom-area"));
    auto* bottom = new QVBoxLayout(m_bottomArea);
    bottom->setContentsMargins(0, 0, 0, 0);
    // The rail and the bar both exist all the time; placeLayout() shows one of them according to
    // the width.
    m_navBar = makeNavigation(m_bottomArea, false);
    bottom->addWidget(m_navBar);
    column->addWidget(m_bottomArea);
    m_screens->addWidget(m_normal);

    // The sign-in screen: the brand without status above the sign-in view.
    m_signIn = new QWidget(m_screens);
    m_signIn->setObjectName(QStringLiteral("sign-in-screen"));
    auto* signInColumn = new QVBoxLayout(m_signIn);
    signInColumn->setContentsMargins(0, 0, 0, 0);
    signInColumn->setSpacing(0);
    signInColumn->addWidget(makeAppBar(m_signIn, false));
    // The service's announcement shows above the sign-in view too.
    auto* announcement = new AnnouncementBanner(
        m_shell.hub(), m_shell.browser(), [shell = &m_shell](const QString& text) { shell->snack(text); }, m_signIn);
    announcement->setObjectName(QStringLiteral("sign-in-announcement-banner"));
    // refresh() does not touch this banner, so it follows the shell's rebuilds through its own
    // connection.
    connect(&m_shell, &DeskShell::rebuilt, announcement, &AnnouncementBanner::refresh);
    signInColumn->addWidget(announcement);
    // The steps follow the hub's account; "Change" asks for another control server.
    Desk& hub = m_shell.hub();
    auto* signInView = new SignInView(*new DeskSignInModel(hub, this), hub.deskClock(), m_signIn);
    connect(signInView, &SignInView::changeServer, &m_shell, &DeskShell::changeServer);
    signInColumn->addWidget(signInView, 1);
    m_screens->addWidget(m_signIn);
}

// Called once for each screen. The call with status also sets m_statusDot and m_statusText, which
// refresh() uses without a test, so the normal layout needs exactly one such bar. Its name
// "app-bar" is what placeSession() searches for to hide it in fullscreen.
QWidget* ShellFrame::makeAppBar(QWidget* parent, bool withStatus)
{
    auto* bar = new QWidget(parent);
    bar->setObjectName(withStatus ? QStringLiteral("app-bar") : QStringLiteral("sign-in-app-bar"));
    bar->setAttribute(Qt::WA_StyledBackground, true);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(0);
    auto* mark = plainLabel(bar);
    mark->setObjectName(QStringLiteral("brand-mark"));
    mark->setFixedSize(30, 30);
    row->addWidget(mark);
    row->addSpacing(10);
    // The stretch on the name pushes the status to the right edge.
    row->addWidget(makeBrandName(bar), 1);
    if (withStatus) {
        row->addSpacing(8);
        m_statusDot = plainLabel(bar);
        m_statusDot->setObjectName(QStringLiteral("header-status-dot"));
        m_statusDot->setFixedSize(8, 8);
        row->addWidget(m_statusDot);
        row->addSpacing(8);
        m_statusText = plainLabel(bar);
        m_statusText->setObjectName(QStringLiteral("header-status"));
        QFont font = m_statusText->font();
        font.setPixelSize(13);
        m_statusText->setFont(font);
        row->addWidget(m_statusText);
    }
    return bar;
}

// Makes the same four buttons for either place and stores them in the matching array, where
// refreshNavigation() finds them to set label and check mark.
QWidget* ShellFrame::makeNavigation(QWidget* parent, bool rail)
{
    auto* nav = new QWidget(parent);
    nav->setObjectName(rail ? QStringLiteral("navigation-rail") : QStringLiteral("navigation-bar"));
    nav->setAttribute(Qt::WA_StyledBackground, true);
    // The cast gives both branches of the conditional a common type; pointers to the two layout
    // classes do not convert to each other.
    QBoxLayout* layout = rail ? static_cast<QBoxLayout*>(new QVBoxLayout(nav)) : new QHBoxLayout(nav);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(rail ? 12 : 0);
    auto& buttons = rail ? m_railButtons : m_barButtons;
    for (int i = 0; i < shellPageCount; ++i) {
        auto* button = new QToolButton(nav);
        button->setObjectName((rail ? QStringLiteral("rail-") : QStringLiteral("nav-")) + QLatin1String(pageKeys[i]));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setIcon(pageIcon(i));
        button->setIconSize(QSize(24, 24));
        // Qt toggles a checkable button by itself on a click. The check mark that counts is set
        // from the shell's page in refreshNavigation().
        button->setCheckable(true);
        button->setAutoRaise(true);
        // A click takes the focus along: the focus outline never stays on a destination that is
        // no longer selected (Home, where the focus starts).
        button->setFocusPolicy(Qt::StrongFocus);
        button->setMinimumSize(rail ? QSize(64, 56) : QSize(72, 56));
        // In the bar the buttons spread over the width. Four at their minimum of 72 plus the
        // margins of 8 on both sides need 304.
        if (!rail)
            button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // The page number is captured by value, since the loop variable has moved on by the time
        // of a click.
        connect(button, &QToolButton::clicked, this, [this, i] { m_shell.selectPage(i); });
        layout->addWidget(button);
        buttons[size_t(i)] = button;
    }
    if (rail)
        layout->addStretch(1);
    return nav;
}

// Measures the frame itself rather than the window: 820 counts as wide, 819 as narrow.
bool ShellFrame::wide() const
{
    return isWide(width());
}

// Makes a page through the shell's factory the first time it is asked for and keeps it in the
// stack, so going back to it finds the same widget. An index outside the four pages gives null.
QWidget* ShellFrame::page(int index)
{
    if (index < 0 || index >= shellPageCount)
        return nullptr;
    // A reference to the array slot, so the assignment below also stores the new page.
    QWidget*& widget = m_pageWidgets[size_t(index)];
    if (!widget) {
        widget = m_shell.pageFactory(index)(m_shell, m_pages);
        m_pages->addWidget(widget);
    }
    return widget;
}

// Content does not depend on the size, so a full refresh() is not needed here, just the parts that
// do.
void ShellFrame::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeLayout();
    refreshStatus();
}

// Runs after each resize and at the end of refresh(). placeSession() has to come last: on a wide
// window the bottom area has just been hidden, and a shown session brings it back for its toolbar.
void ShellFrame::placeLayout()
{
    const bool isWideNow = wide();
    m_rail->setVisible(isWideNow);
    m_navBar->setVisible(!isWideNow);
    // The bottom area holds the navigation bar on narrow windows; the session toolbar joins it
    // when a session is shown on Home.
    m_bottomArea->setVisible(!isWideNow);
    placeSession();
}

void ShellFrame::refreshStatus()
{
    if (!m_statusText)
        return;
    // The status may take 45 % of the whole window's width, so 450 px in a window 1000 wide.
    const int limit = std::max(0, int(window()->width() * 0.45));
    // The label gets a shortened copy while m_statusFull keeps the whole text, so widening the
    // window brings the missing words back.
    m_statusText->setText(m_statusText->fontMetrics().elidedText(m_statusFull, Qt::ElideRight, limit));
    setPlainToolTip(m_statusText, m_statusFull);
    m_statusText->setAccessibleName(m_statusFull);
}

// Updates the hidden set of buttons too, so a resize across the width limit can swap rail and bar
// without another refresh.
void ShellFrame::refreshNavigation()
{
    for (int i = 0; i < shellPageCount; ++i) {
        const QString label = trText(pageLabel(i));
        for (QToolButton* button : {m_railButtons[size_t(i)], m_barButtons[size_t(i)]}) {
            button->setText(label);
            button->setChecked(i == m_shell.page());
            button->setAccessibleName(label);
        }
    }
    const QString navStyle = QStringLiteral("QToolButton:checked { background: %1; color: %2; border-radius: 12px; }")
                                 .arg(cssColor(appTheme().colors->secondaryContainer),
                                      cssColor(appTheme().colors->onSecondaryContainer));
    m_rail->setStyleSheet(navStyle);
    m_navBar->setStyleSheet(navStyle);
}

// Safe to repeat: it derives what is shown from the current state and reuses existing widgets.
void ShellFrame::refresh()
{
    Desk& hub = m_shell.hub();
    const qreal dpr = devicePixelRatioF();
    // Both screens carry a brand mark, hence the search by name. The mark is drawn again each time
    // to follow the palette and the screen's pixel ratio.
    for (QLabel* mark : findChildren<QLabel*>(QStringLiteral("brand-mark")))
        mark->setPixmap(brandMarkPixmap(dpr));
    for (QWidget* name : findChildren<QWidget*>(QStringLiteral("brand-name")))
        paintBrandName(name);

    // While sign-in is due, the rest is skipped: the hidden normal layout keeps its last state,
    // and this method neither makes a page nor syncs the session page.
    if (hub.accountState().showSignIn()) {
        m_screens->setCurrentWidget(m_signIn);
        return;
    }
    m_screens->setCurrentWidget(m_normal);

    // A radius of 4 on the 8 x 8 label makes it a round dot.
    m_statusDot->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;")
                                   .arg(cssColor(hub.link().linkState() == LinkState::online ? green() : muted())));
    m_statusText->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(muted())));
    m_statusFull = noticeText(headerStatusText(hub.link()));
    refreshStatus();

    // The status above is the hub's, but this notice belongs to the client being shown, which may
    // be another one.
    SessionTab& shown = m_shell.client();
    m_noticeBanner->setVisible(!shown.noticeText().isEmpty());
    m_noticeText->setNotice(shown.noticeText());
    m_noticeDismiss->setText(trText(QStringLiteral("Dismiss")));
    m_noticeBanner->setStyleSheet(
        QStringLiteral("#notice-banner { background: %1; } #notice-text { color: %2; }")
            .arg(cssColor(appTheme().colors->errorContainer), cssColor(appTheme().colors->onErrorContainer)));
    // A Qt layout counts as empty when its widgets are all explicitly hidden, so hidden banners
    // leave no column behind. This line also brings the column back after placeSession() hid it
    // for a chat sheet or fullscreen.
    m_noticeBannersColumn->setVisible(!m_noticeBannersLayout->isEmpty());

    // A session on Home shows the session page in place of the Home page.
    QWidget* session = m_shell.syncSessionPage(m_pages);
    // A newly made session page has the stack as parent but is not yet one of its pages; the test
    // adds it once.
    if (session && m_pages->indexOf(session) < 0)
        m_pages->addWidget(session);
    // A shown tab without a live session shows its status page.
    const bool tabStatus = !session && m_shell.shownTab();
    if (tabStatus)
        m_tabStatus->refresh(*m_shell.shownTab());
    // The session page goes first, then the tab's status page, then the selected page. As page()
    // stands in the last branch, an ordinary page is not made until it is really needed.
    m_pages->setCurrentWidget(session ? session : tabStatus ? m_tabStatus : page(m_shell.page()));
    const bool strip = showTabStrip(hub);
    m_tabStrip->setVisible(strip);
    if (strip)
        m_tabStrip->refresh();
    m_returnBar->refresh();
    refreshNavigation();
    m_sessionBanner->follow(&shown);
    // Must stay last: it reads the stack's current widget and overrides visibility set above.
    placeLayout();
}

void ShellFrame::placeSession()
{
    // The session toolbar stands in the bottom area, above the navigation bar.
    auto* bottom = static_cast<QVBoxLayout*>(m_bottomArea->layout());
    SessionPage* page = m_shell.session().page();
    SessionToolbar* toolbar = page ? page->toolbar() : nullptr;
    const bool sessionShown = toolbar && m_pages->currentWidget() == page;
    // Inserting the toolbar makes the bottom area its parent, so it no longer hides along with the
    // session page; the next step sets its visibility by hand.
    if (toolbar && bottom->indexOf(toolbar) < 0)
        bottom->insertWidget(0, toolbar);
    if (toolbar)
        toolbar->setVisible(sessionShown);
    // On a wide window this shows the area with the toolbar alone, as the navigation bar inside
    // stays hidden.
    if (sessionShown)
        m_bottomArea->setVisible(true);
    // The chat sheet takes the bottom area's and the notice banners' room while it is up: it
    // reaches from the window's bottom edge to just below the session banner.
    if (sessionShown && page->chatSheetOpen()) {
        m_bottomArea->hide();
        m_noticeBannersColumn->hide();
    }
    // Fullscreen: only the page, which shows nothing but the picture and its controls.
    const bool fullscreen = sessionShown && m_shell.session().fullscreen();
    // The app bar is switched both ways here, unlike the parts below, which are just hidden.
    for (QWidget* bar : m_normal->findChildren<QWidget*>(QStringLiteral("app-bar"), Qt::FindDirectChildrenOnly))
        bar->setVisible(!fullscreen);
    // Nothing here shows these parts again. Leaving fullscreen therefore needs a full refresh(),
    // which ShellSession::setFullscreen() asks for after changing its flag.
    if (fullscreen) {
        m_rail->hide();
        m_bottomArea->hide();
        m_noticeBannersColumn->hide();
        m_noticeBanner->hide();
        // The banners and strips above the page go too: the picture has the whole window.
        m_tabStrip->hide();
        m_returnBar->hide();
        m_sessionBanner->hide();
    }
}

} // namespace fv
