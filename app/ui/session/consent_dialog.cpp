/*
 * Asks the user to accept or reject a connection request and collects which rights to give. The
 * constructor builds a fixed head, a scrolling list of rights and the buttons, using its own copy
 * of the request. A toggled box writes its flag in m_choice, and refresh() carries m_choice back
 * to the boxes. The countdown runs on the desk's clock through tick(). fitToScreen() sizes the
 * dialog once the styles are in place and again when they change. Accept has to pass two checks at
 * the click, while Reject has none.
 */
#include "ui/session/consent_dialog.h"

#include "text/capability.h"
#include "desk/desk.h"
#include "text/desk_ids.h"
#include "text/i18n.h"
#include "platform/json_fields.h"
#include "media/audio_capture_guard.h"
#include "theme/palette.h"
#include "platform/clock.h"
#include "ui/controls/arrival_guard.h"
#include "ui/controls/plain_text.h"

#include <QCheckBox>
#include <QEvent>
#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace fv {

namespace {

const QString updateFirst = QStringLiteral(
    "Update Farolivent first: this version can no longer connect or accept requests.");

// Ties one right to its words and to the ConsentChoice flag its checkbox sets. The texts are
// English keys, translated when the row is built.
struct RowText {
    Capability capability;
    const char* label;
    const char* description;
    bool ConsentChoice::*flag;
};

// Rows appear in this order. Some descriptions state the right's starting value, so they have to
// agree with m_choice as the constructor fills it.
const RowText rowTexts[] = {
    {Capability::inputControl, "Allow keyboard and mouse", "On by default. Switch off to let them only view",
     &ConsentChoice::control},
    {Capability::chat, "Allow session chat", "Messages in this session only", &ConsentChoice::chat},
    {Capability::filesSend, "Allow files sent to this desk", "You accept each file before it is saved",
     &ConsentChoice::filesToHost},
    {Capability::filesReceive, "Allow sending files from this desk", "Only files you choose to send",
     &ConsentChoice::filesFromHost},
    {Capability::clipboardWrite, "Accept clipboard text from them",
     "Their text is placed on this clipboard. Off by default", &ConsentChoice::clipboardToHost},
    {Capability::clipboardRead, "Let them read this clipboard on request",
     "The text on this clipboard is sent when they ask. Off by default", &ConsentChoice::clipboardFromHost},
    {Capability::audioListen, "Share computer audio", "Sends what this computer plays. Off by default",
     &ConsentChoice::audio},
};

} // namespace

ConsentDialog::ConsentDialog(SessionTab& tab, SessionState request, QWidget* parent)
    : QDialog(parent), m_tab(tab), m_request(std::move(request)), m_clock(tab.desk.deskClock()),
      m_deadline(tab.session() ? tab.session()->requestExpiresAt() : std::nullopt)
{
    // The values go by position, so a change in the order of ConsentChoice's fields would change
    // which rights start out on.
    m_choice = ConsentChoice{true, true, true, true, false, false, false};
    setObjectName(QStringLiteral("consent-dialog"));
    setWindowTitle(trText(QStringLiteral("Allow this connection?")));
    setWindowIcon(style()->standardIcon(QStyle::SP_ComputerIcon));

    // Who asks, the countdown and the buttons always stay in view; only the rights list
    // scrolls when the screen is too low for all of it. Every text wraps to the width.
    auto* outer = new QVBoxLayout(this);
    auto* head = new QVBoxLayout;
    outer->addLayout(head);

    auto* title = wrappedLabel(this, trText(QStringLiteral("Allow this connection?")));
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setBold(true);
    title->setFont(titleFont);
    head->addWidget(title);

    // A request without a name, or with one that displayName() reduces to nothing, is shown as
    // "Another device" rather than with a gap in the question.
    QString name = displayName(m_request.peer().name.value_or(QString()));
    if (name.isEmpty())
        name = trText(QStringLiteral("Another device"));
    auto* question = wrappedLabel(
        this, trText(QStringLiteral("{name} is asking to view this screen."), {{QStringLiteral("name"), name}}));
    question->setObjectName(QStringLiteral("consent-question"));
    QFont questionFont = question->font();
    questionFont.setPointSizeF(questionFont.pointSizeF() * 1.15);
    question->setFont(questionFont);
    head->addWidget(question);

    auto* deskId = wrappedLabel(
        this,
        trText(QStringLiteral("Desk ID: {id}"), {{QStringLiteral("id"), groupedDeskId(m_request.peer().deskId)}}));
    deskId->setObjectName(QStringLiteral("consent-desk-id"));
    deskId->setStyleSheet(colorStyle(muted()));
    head->addWidget(deskId);

    // A request without a deadline gets neither label nor timer; tick() returns early in that
    // case.
    if (m_deadline) {
        m_countdown = wrappedLabel(this, QString());
        m_countdown->setObjectName(QStringLiteral("consent-countdown"));
        m_countdown->setStyleSheet(colorStyle(warningColor()));
        m_countdown->setMinimumHeight(m_countdown->fontMetrics().height()); // kept once the time is up
        head->addWidget(m_countdown);
        m_ticker = m_clock.createTimer(this);
        m_ticker->setSingleShot(false);
        connect(m_ticker.get(), &Timer::timeout, this, &ConsentDialog::tick);
        // Writes the first text at once and starts the timer; nothing else starts it.
        tick();
    }

    head->addWidget(
        wrappedLabel(this,
                     trText(QStringLiteral("Only continue if you recognize the person. You choose the shared "
                                           "screen next and can change any of this, or stop, at any time."))));

    m_rights = new QScrollArea(this);
    m_rights->setObjectName(QStringLiteral("consent-rights"));
    m_rights->setWidgetResizable(true);
    m_rights->setFrameShape(QFrame::NoFrame);
    m_rights->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rights->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    auto* content = new QWidget(m_rights);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);

    const bool soundShareable = m_tab.desk.soundShareable();
    for (const RowText& text : rowTexts) {
        const QString capability = wireName(text.capability);
        // A right this desk cannot give at all gets no row; files are given only by a desk that
        // offers file transfer.
        if (!hostSideBuilt(capability) && !m_tab.desk.identity().localCapabilities().contains(capability))
            continue;
        // Audio that cannot be offered gets no row, where another right that passed the check
        // above gets a disabled one with the reason.
        if (capability == wireName(Capability::audioListen) && !(soundShareable && offered(capability)))
            continue;
        auto* box = new QCheckBox(trText(QString::fromLatin1(text.label)), content);
        box->setObjectName(QStringLiteral("consent-") + capability);
        auto* subtitle = wrappedLabel(content, QString());
        subtitle->setObjectName(QStringLiteral("consent-") + capability + QStringLiteral("-subtitle"));
        subtitle->setStyleSheet(colorStyle(muted()));
        subtitle->setContentsMargins(24, 0, 0, 4);
        const bool on = offered(capability);
        box->setEnabled(on);
        if (on)
            subtitle->setText(trText(QString::fromLatin1(text.description)));
        else if (capability == wireName(Capability::inputControl))
            subtitle->setText(m_tab.desk.inputStatus());
        else
            subtitle->setText(trText(QStringLiteral("Not requested or not available here")));
        column->addWidget(box);
        column->addWidget(subtitle);
        const auto flag = text.flag;
        connect(box, &QCheckBox::toggled, this, [this, flag](bool checked) {
            m_choice.*flag = checked;
            refresh();
        });
        // Whether the right is offered is settled here; refresh() uses this stored value and does
        // not ask the desk again.
        m_rows.push_back(Row{capability, flag, box, on});
    }
    column->addStretch(1);
    m_rights->setWidget(content);
    outer->addWidget(m_rights, 1);

    const bool updateRequired = m_tab.desk.updateRequired();
    if (updateRequired) {
        auto* reason = wrappedLabel(this, updateFirst);
        reason->setObjectName(QStringLiteral("consent-update-reason"));
        reason->setStyleSheet(colorStyle(warningColor()));
        outer->addWidget(reason);
    }

    // Neither button is the default one, nor becomes it with the focus: Enter never answers.
    // (A button box would make its first accepting button the default when shown.)
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* reject = new QPushButton(trText(QStringLiteral("Reject")), this);
    reject->setObjectName(QStringLiteral("consent-reject"));
    reject->setAutoDefault(false);
    // "&" would make a shortcut of the next letter.
    m_accept = new QPushButton(
        trText(QStringLiteral("Accept & choose screen")).replace(QLatin1Char('&'), QStringLiteral("&&")), this);
    m_accept->setObjectName(QStringLiteral("consent-accept"));
    m_accept->setEnabled(!updateRequired);
    m_accept->setAutoDefault(false);
    buttons->addWidget(reject);
    buttons->addWidget(m_accept);
    m_guard = new ArrivalGuard(this, m_clock);
    m_guard->guard(m_accept);
    // The need to update is asked again at the click, as it can arise after the button was
    // enabled. A click before the guard is ready does nothing, and the dialog stays open.
    connect(m_accept, &QPushButton::clicked, this, [this] {
        if (m_guard->ready() && !m_tab.desk.updateRequired())
            accept();
    });
    connect(reject, &QPushButton::clicked, this, &QDialog::reject);
    outer->addLayout(buttons);
    // The boxes were built unchecked; this shows the starting choice on them without raising
    // toggled.
    refresh();
    fitToScreen();
}

ConsentDialog::~ConsentDialog() = default;

bool ConsentDialog::offered(const QString& capability) const
{
    // The request and this desk must both name the capability. Keyboard and mouse control needs
    // local input as well: requested and supported but without that input, it is not offered, and
    // its row shows the desk's input status.
    if (!m_request.capabilities().contains(capability)
        || !m_tab.desk.identity().localCapabilities().contains(capability))
        return false;
    return capability != wireName(Capability::inputControl) || m_tab.desk.localInputAvailable();
}

void ConsentDialog::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // A new style sheet or font changes every wrapped line's height: fit again.
    // The children take the new style after their parent: fit once they all have it.
    if ((event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) && isVisible())
        QMetaObject::invokeMethod(this, &ConsentDialog::fitToScreen, Qt::QueuedConnection);
}

void ConsentDialog::showEvent(QShowEvent* event)
{
    // Measured only now that the style sheet has given every child its font and padding.
    fitToScreen();
    QDialog::showEvent(event);
}

void ConsentDialog::fitToScreen()
{
    // Size hints depend on the fonts and padding that a style sheet sets on polishing. The dialog
    // and its children are polished first and the layout's cached sizes dropped after that, so
    // that the measuring below sees the final look.
    ensurePolished();
    for (QWidget* child : findChildren<QWidget*>())
        child->ensurePolished();
    layout()->invalidate();
    // 440 px of content where the screen allows it; never wider or higher than the screen.
    constexpr int contentWidth = 440;
    constexpr int screenMargin = 48;
    // The parent's window decides which screen counts, as the dialog itself may not have been
    // placed yet. Without a known screen, 1024 by 768 is assumed.
    const QWidget* anchor = parentWidget() ? parentWidget()->window() : this;
    const QRect available = anchor->screen() ? anchor->screen()->availableGeometry() : QRect(0, 0, 1024, 768);
    const QMargins margins = layout()->contentsMargins();
    // With side margins of 11 px the dialog asks for 462. A screen with 1920 px available leaves
    // 1872, so 462 is used; one with 400 px leaves 352, and the texts wrap to that.
    const int width = std::min(contentWidth + margins.left() + margins.right(), available.width() - screenMargin);
    setFixedWidth(width);
    setMaximumHeight(available.height() - screenMargin);
    // Wrapped labels grow taller as the width shrinks, so the height is asked for the width just
    // fixed, not taken from the general size hint.
    const int wanted = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : sizeHint().height();
    resize(width, std::min(wanted, available.height() - screenMargin));
}

void ConsentDialog::refresh()
{
    for (const Row& row : m_rows) {
        // A right that is not offered shows unchecked even if its flag in m_choice is on, as with
        // those that start out on. The flag itself is not changed here.
        const bool checked = row.offered && m_choice.*row.flag;
        if (row.box->isChecked() != checked) {
            // Holds back toggled, which would otherwise write the shown value into m_choice and
            // call refresh() from within itself.
            const QSignalBlocker quiet(row.box);
            row.box->setChecked(checked);
        }
    }
}

void ConsentDialog::tick()
{
    if (!m_countdown || !m_deadline)
        return;
    const qint64 left = *m_deadline - m_clock.nowMs();
    if (left <= 0) {
        // Time running out only blanks the countdown and stops the timer; the dialog is neither
        // closed nor answered here.
        m_countdown->clear();
        m_ticker->stop();
        return;
    }
    m_countdown->setText(
        trText(QStringLiteral("Answer within {time}."), {{QStringLiteral("time"), formatClock(left)}}));
    // The timer repeats by itself, so later ticks find it active and leave its 1000 ms rhythm
    // alone.
    if (!m_ticker->isActive())
        m_ticker->start(1000);
}

} // namespace fv
