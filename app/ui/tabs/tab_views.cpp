/*
 * Builds three widgets around the sessions of a DeskShell. TabStatusPage and ReturnToSessionBar
 * create their labels once and fill them in refresh(); neither connects to a change signal here,
 * so their owner has to call refresh() after a change. NewSessionDialog does not know the shell:
 * it passes the typed ID to the refusal function it was given and reports an accepted choice
 * through its chosen signal. The status page's buttons start detached coroutines, and their
 * handlers hold guarded references because shell or tab may be gone by the time of the click.
 */
#include "ui/tabs/tab_views.h"

#include "desk/desk.h"
#include "platform/async.h"
#include "service/web_origin.h"
#include "session/session.h"
#include "text/i18n.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "ui/controls/countdown_text.h"
#include "ui/controls/desk_id_field.h"
#include "ui/controls/flow_layout.h"
#include "ui/controls/plain_text.h"
#include "ui/shell/desk_shell.h"
#include "ui/shell/shell_rules.h"
#include "ui/tabs/shell_tabs.h"
#include "ui/tabs/tab_list.h"
#include "ui/tabs/tab_rules.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace fv {

namespace {

// An empty `kind` leaves the property unset, so a style rule that selects on it does not match;
// the Download button is made that way.
QPushButton* button(QWidget* parent, const QString& text, const QString& key, const QString& kind)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(key);
    if (!kind.isEmpty())
        b->setProperty("kind", kind);
    return b;
}

// The session or request of a tab ends with the tab's own stop code.
QCoro::Task<void> endTab(TabRef tab)
{
    // The reference is a by-value parameter and so lives in the coroutine frame. It is tested here
    // because the tab may have gone between the click and the start of this task.
    if (!tab)
        co_return;
    auto ending = tab->end(tab->ownStopCode());
    co_await std::move(ending);
}

QCoro::Task<void> openDownload(QPointer<DeskShell> shell)
{
    // The pointer turns null when the shell is destroyed. One test is enough, since the shell is
    // not touched again after the await.
    if (!shell)
        co_return;
    auto opening = openInBrowser(shell->browser(), shell->hub().updateDownloadLink());
    co_await std::move(opening);
}

} // namespace

TabStatusPage::TabStatusPage(DeskShell& shell, QWidget* parent) : QWidget(parent), m_shell(shell)
{
    setObjectName(QStringLiteral("tab-status-page"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(28, 28, 28, 28);
    auto* centre = new QHBoxLayout();
    m_card = new QWidget(this);
    m_card->setObjectName(QStringLiteral("tab-status-card"));
    m_card->setAttribute(Qt::WA_StyledBackground, true);
    m_card->setMaximumWidth(560);
    // The card may widen with the page but takes no more height than its content asks for; the
    // stretch at the end of the outer layout takes up the rest.
    m_card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto* column = new QVBoxLayout(m_card);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    m_title = plainLabel(m_card);
    m_title->setObjectName(QStringLiteral("tab-status-title"));
    m_title->setWordWrap(true);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(22);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    column->addWidget(m_title);
    m_status = plainLabel(m_card);
    m_status->setObjectName(QStringLiteral("tab-status-text"));
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_status);
    m_wait = new CountdownText(shell.clock(), m_card);
    m_wait->setObjectName(QStringLiteral("tab-status-wait"));
    makePlain(m_wait);
    m_wait->setWordWrap(true);
    m_wait->setLines(2);
    column->addWidget(m_wait);
    m_notice = new NoticeLabel(m_card);
    m_notice->setObjectName(QStringLiteral("tab-status-notice"));
    m_notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_notice);
    m_buttons = new QWidget(m_card);
    m_buttonRow = new FlowLayout(m_buttons, 8);
    column->addWidget(m_buttons);
    centre->addStretch(1);
    // The stretches 1:4:1 give the card about two thirds of the row until its maximum width stops
    // it: a row of 720 px gives about 480 px, and from about 840 px on it stays at 560 px.
    centre->addWidget(m_card, 4);
    centre->addStretch(1);
    outer->addLayout(centre);
    outer->addStretch(1);
}

// Rewrites the whole page from the tab. The labels are reused, while the buttons are thrown away
// and built anew, so that their handlers capture the tab, desk ID and unattended choice of this
// call.
void TabStatusPage::refresh(SessionTab& tab)
{
    const Session* session = tab.session();
    // A request counts as in flight only until there is a session; from then on session->pending()
    // tells whether the page still says "Connecting to".
    const bool inFlight = !session && (tab.isRequesting() || tab.pendingRequest());
    const bool connecting = (session && session->pending()) || inFlight;
    m_title->setText((connecting ? QStringLiteral("Connecting to ") : QStringLiteral("Session with "))
                     + tab.tabLabel());
    m_status->setText(tab.statusText());
    m_status->setAccessibleName(tab.statusText());
    m_status->setAccessibleDescription(QStringLiteral("live"));

    const QString target = tab.requestedDeskId();
    const bool unattended = tab.requestedUnattended();
    // A wait is looked up only for an idle tab that remembers which desk it asked for. Otherwise
    // this stays empty, which hides the countdown.
    std::optional<qint64> waitUntil;
    if (!session && !inFlight && !target.isEmpty())
        waitUntil = tab.desk.waitUntil(target, unattended);
    // The lambdas below outlive this call, so they capture this reference and test it rather than
    // hold on to `tab` itself.
    TabRef guard(tab);
    m_wait->setVisible(bool(waitUntil));
    m_wait->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(warningColor())));
    // The formatter may run after the tab is gone and then gives an empty line. Otherwise it asks
    // the desk for the wording that fits the remaining time, and a missing text becomes an empty
    // line too.
    m_wait->setCountdown(waitUntil, [guard, target, unattended](qint64 remaining) {
        if (!guard)
            return QString();
        return guard->desk.waitText(target, remaining, unattended).value_or(QString());
    });
    m_notice->setVisible(!tab.noticeText().isEmpty());
    m_notice->setNotice(tab.noticeText());
    m_notice->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(danger())));
    const auto colours = appTheme().colors;
    // Colours are read from the theme on each refresh, so a theme change reaches the card with the
    // next one. Selecting by object name keeps the background and border off the card's child
    // widgets.
    m_card->setStyleSheet(
        QStringLiteral("#tab-status-card { background: %1; border: 1px solid %2; border-radius: 16px; }")
            .arg(cssColor(colours->surfaceContainerLow), cssColor(colours->outlineVariant)));

    // takeAt hands over the layout item but not its widget, so each is disposed of separately.
    // deleteLater keeps a button alive until control is back in the event loop, which matters if
    // its own click led to this refresh.
    while (QLayoutItem* item = m_buttonRow->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    QPointer<DeskShell> shell(&m_shell);
    if (session) {
        // The pending state picks only the wording; "Cancel request" and "Stop" both end in
        // endTab.
        auto* stop = button(m_buttons, session->pending() ? QStringLiteral("Cancel request") : QStringLiteral("Stop"),
                            QStringLiteral("tab-stop"), QStringLiteral("outlined"));
        // The inner lambda is not a coroutine itself: it passes the guard by value to endTab,
        // whose frame then holds its own copy and does not depend on the lambda's captures.
        connect(stop, &QPushButton::clicked, this, [shell, guard] {
            if (shell)
                startDetached(shell->run([guard] { return endTab(guard); }));
        });
        m_buttonRow->addWidget(stop);
    }
    if (!session && !inFlight && !target.isEmpty() && m_shell.hub().canOpenSession()) {
        auto* again = button(m_buttons, QStringLiteral("Connect again"), QStringLiteral("tab-connect-again"),
                             QStringLiteral("filled"));
        // A running wait disables the button without removing it. The wait is judged once, here,
        // so it takes another refresh after the wait has passed to enable the button.
        again->setEnabled(!waitUntil);
        // Asks again in this same tab, with the desk ID and the unattended choice as they stood at
        // this refresh.
        connect(again, &QPushButton::clicked, this, [shell, guard, target, unattended] {
            if (shell && guard)
                startDetached(shell->tabs().requestInTab(guard, target, unattended));
        });
        m_buttonRow->addWidget(again);
    }
    // Offered only when the follow-up is exactly "update"; an absent follow-up compares unequal.
    if (!session && tab.requestFollowUp() == std::optional<QString>(QStringLiteral("update"))) {
        auto* download = button(m_buttons, QStringLiteral("Download"), QStringLiteral("tab-download"), QString());
        download->setIcon(QApplication::style()->standardIcon(QStyle::SP_ArrowDown));
        connect(download, &QPushButton::clicked, this, [shell] {
            if (shell)
                startDetached(shell->run([shell] { return openDownload(shell); }));
        });
        m_buttonRow->addWidget(download);
    }
    // Added last and in every state, so the row is never without a button.
    auto* close = button(m_buttons, QStringLiteral("Close tab"), QStringLiteral("tab-close"), QStringLiteral("text"));
    connect(close, &QPushButton::clicked, this, [shell, guard] {
        if (shell && guard)
            startDetached(shell->tabs().closeTab(guard));
    });
    m_buttonRow->addWidget(close);
}

ReturnToSessionBar::ReturnToSessionBar(DeskShell& shell, QWidget* parent) : QWidget(parent), m_shell(shell)
{
    setObjectName(QStringLiteral("return-to-session-bar"));
    // A QWidget subclass needs this to paint the style sheet background that refresh() sets.
    setAttribute(Qt::WA_StyledBackground, true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 6, 8, 6);
    m_text = plainLabel(this);
    m_text->setObjectName(QStringLiteral("return-to-session-text"));
    m_text->setWordWrap(true);
    QFont font = m_text->font();
    font.setPixelSize(13);
    m_text->setFont(font);
    row->addWidget(m_text, 1);
    m_return = button(this, QStringLiteral("Return to session"), QStringLiteral("return-to-session"),
                      QStringLiteral("text"));
    connect(m_return, &QPushButton::clicked, this, [this] { m_shell.selectPage(homePage); });
    row->addWidget(m_return);
    // Hidden until a refresh() finds a session to point back to.
    setVisible(false);
}

void ReturnToSessionBar::refresh()
{
    SessionTab& shown = m_shell.client();
    // All three must hold: the client's tab is active, a page other than Home is up, and sign-in
    // is not being shown. While hidden, the bar keeps its old text and colours, and the next
    // refresh that shows it sets them.
    const bool show = shown.active() && m_shell.page() != homePage && !m_shell.hub().accountState().showSignIn();
    setVisible(show);
    if (!show)
        return;
    m_text->setText(returnBarText(shown));
    setStyleSheet(QStringLiteral("#return-to-session-bar { background: %1; } #return-to-session-text { color: %2; }")
                      .arg(cssColor(sessionTint()), cssColor(muted())));
}

// The dialog has no access to the desk: what decides on an ID comes in through `refusal`. That
// function may be empty, and submit() then refuses nothing.
NewSessionDialog::NewSessionDialog(Refusal refusal, QWidget* parent) : QDialog(parent), m_refusal(std::move(refusal))
{
    setObjectName(QStringLiteral("new-session-dialog"));
    setWindowTitle(QStringLiteral("New session"));
    setMaximumWidth(420);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(10);
    QLabel* title = plainLabel(this, QStringLiteral("New session"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(20);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    column->addWidget(title);
    QLabel* intro = plainLabel(this,
                               QStringLiteral("Connect to another desk in a new tab. Your other sessions go on."));
    intro->setWordWrap(true);
    column->addWidget(intro);
    QLabel* fieldLabel = plainLabel(this, QStringLiteral("Desk ID"));
    column->addWidget(fieldLabel);
    m_field = new DeskIdField(this);
    m_field->setObjectName(QStringLiteral("new-session-desk-id"));
    m_field->setPlaceholderText(QStringLiteral("123 456 789"));
    // This is a hint to on-screen keyboards; it does not filter what is typed.
    m_field->setInputMethodHints(Qt::ImhDigitsOnly);
    m_field->setAccessibleName(QStringLiteral("Desk ID"));
    fieldLabel->setBuddy(m_field);
    column->addWidget(m_field);
    m_error = plainLabel(this);
    m_error->setObjectName(QStringLiteral("new-session-error"));
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(danger())));
    m_error->setVisible(false);
    column->addWidget(m_error);
    // A refusal belongs to the ID it was given for, so an edit of the field removes it at once.
    connect(m_field, &DeskIdField::deskIdEdited, this, [this] {
        m_error->clear();
        m_error->setVisible(false);
    });
    connect(m_field, &QLineEdit::returnPressed, this, &NewSessionDialog::submit);
    m_unattended = new QCheckBox(QStringLiteral("Unattended"), this);
    m_unattended->setObjectName(QStringLiteral("new-session-unattended"));
    column->addWidget(m_unattended);
    QLabel* subtitle = plainLabel(
        this, QStringLiteral("No one needs to be there; uses this device's trusted key or the password."));
    subtitle->setWordWrap(true);
    subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(muted())));
    column->addWidget(subtitle);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* cancel = button(this, QStringLiteral("Cancel"), QStringLiteral("new-session-cancel"), QStringLiteral("text"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    auto* connectButton = button(this, QStringLiteral("Connect"), QStringLiteral("new-session-connect"),
                                 QStringLiteral("filled"));
    connectButton->setAutoDefault(false);
    connect(connectButton, &QPushButton::clicked, this, &NewSessionDialog::submit);
    buttons->addWidget(connectButton);
    column->addLayout(buttons);
    m_field->setFocus();
}

QString NewSessionDialog::errorText() const
{
    // isVisible() also depends on the dialog being shown, so this is empty before the dialog opens
    // and after it closes, whatever text the label still holds.
    return m_error->isVisible() ? m_error->text() : QString();
}

// Reached from the field's returnPressed signal and from the Connect button, so both go through
// the same check.
void NewSessionDialog::submit()
{
    const QString text = m_field->text();
    const bool unattended = m_unattended->isChecked();
    // An empty function object must not be called, so it is tested first and counts as no refusal.
    if (const auto refusal = m_refusal ? m_refusal(text, unattended) : std::nullopt) {
        m_error->setText(*refusal);
        m_error->setVisible(true);
        return;
    }
    // Emitted before accept(), so directly connected receivers run while the dialog is still open.
    Q_EMIT chosen(text, unattended);
    accept();
}

} // namespace fv
