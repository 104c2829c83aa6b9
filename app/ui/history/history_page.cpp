/*
 * Shows the session history as a column of panels and offers to connect again to a desk this one
 * controlled. HistoryPage::refresh reads the history, the connection state and the device ID from
 * the hub, and rebuilds the panels only when a key made from all of its inputs differs from the
 * last one. Each HistoryEntry reads its JSON once, while it is constructed, and keeps no reference
 * to it. A click on "Connect again" goes through the ConnectAction the page passed in and on to
 * connectTo. The page connects to no hub signal itself, so its owner must call refresh after a
 * change.
 */
#include "ui/history/history_page.h"

#include "desk/desk.h"
#include "platform/async.h"
#include "text/desk_ids.h"
#include "text/end_reasons.h"
#include "text/i18n.h"
#include "text/protocol_texts.h"
#include "text/zone.h"
#include "ui/controls/themed_icon.h"
#include "ui/controls/plain_text.h"
#include "ui/devices/list_parts.h"
#include "ui/devices/saved_desks.h"
#include "ui/history/history_texts.h"
#include "ui/home/connect_to.h"
#include "ui/shell/page_frame.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace fv {

using Json = nlohmann::ordered_json;

namespace {

// Compares with '0' to '9' because QChar::isDigit would also accept digits of other scripts.
// "12345678" and "123 456 789" both fail, the first for its length and the second for its spaces.
bool nineDigits(const QString& text)
{
    if (text.size() != 9)
        return false;
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

const Json& member(const Json& entry, const char* key)
{
    // The result is a reference, so the null value for a missing member must outlive the call; one
    // static serves all callers. A found member is a reference into the entry and is valid only as
    // long as the entry is.
    static const Json none;
    const auto it = entry.find(key);
    return it == entry.end() ? none : *it;
}

} // namespace

HistoryEntry::HistoryEntry(const Json& entry, const QString& deviceId, ConnectAction connect, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("history-entry"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    // The role decides further down which side is the other desk, how the end reason is worded and
    // whether connecting again is offered.
    const QString role = historyRole(entry, deviceId);
    const QString controllerName = entryText(entry, "controllerName");
    const QString hostName = entryText(entry, "hostName");

    auto* head = new QHBoxLayout;
    head->setSpacing(10);
    head->addWidget(iconLabel(themedIcon("view-refresh", QStyle::SP_BrowserReload), 20, this), 0, Qt::AlignTop);
    auto* title = plainLabel(this,
                             (controllerName.isEmpty() ? QStringLiteral("Controller") : displayName(controllerName))
                                 + QStringLiteral(" → ")
                                 + (hostName.isEmpty() ? QStringLiteral("Host") : displayName(hostName)));
    title->setObjectName(QStringLiteral("history-title"));
    title->setWordWrap(true);
    QFont titleFont = title->font();
    titleFont.setPixelSize(16);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    head->addWidget(title, 1);
    const QString state = historyStateLabel(member(entry, "state"));
    if (!state.isEmpty()) {
        auto* stateLabel = mutedLine(state, 13, this);
        stateLabel->setObjectName(QStringLiteral("history-state"));
        stateLabel->setWordWrap(false);
        head->addWidget(stateLabel, 0, Qt::AlignTop);
    }
    column->addLayout(head);

    QStringList meta{formatSessionTime(member(entry, "createdAt"))};
    const QString duration = historyDuration(entry);
    if (!duration.isEmpty())
        meta << QStringLiteral("lasted ") + duration;
    // Only the exact string "unattended" counts; a missing or different mode is shown as
    // "Attended".
    const bool unattended = member(entry, "mode") == "unattended";
    meta << (unattended ? QStringLiteral("Unattended") : QStringLiteral("Attended"));
    auto* metaLine = mutedLine(meta.join(QStringLiteral(" · ")), 13, this);
    metaLine->setObjectName(QStringLiteral("history-meta"));
    column->addWidget(metaLine);

    const bool hosted = role == QLatin1String("host");
    const bool controlled = role == QLatin1String("controller");
    // The other desk is the one on the opposite side: the controller's ID when this desk hosted,
    // the host's when it controlled. With no known role the ID stays empty and the line is left
    // out.
    const QString peerId = hosted ? entryText(entry, "controllerPublicId")
        : controlled              ? entryText(entry, "hostPublicId")
                                  : QString();
    if (!peerId.isEmpty()) {
        auto* peer = mutedLine((hosted ? QStringLiteral("Controller") : QStringLiteral("Host"))
                                   + QStringLiteral(" desk ID ") + formatDeskId(peerId),
                               13, this);
        peer->setObjectName(QStringLiteral("history-peer"));
        column->addWidget(peer);
    }

    const QString peerName = hosted ? controllerName : controlled ? hostName : QString();
    const QString reason = endReasonDisplay(member(entry, "reason"), role, displayName(peerName),
                                            member(entry, "endedBy"));
    if (!reason.isEmpty()) {
        auto* reasonLine = plainLabel(this, reason);
        reasonLine->setObjectName(QStringLiteral("history-reason"));
        reasonLine->setWordWrap(true);
        column->addWidget(reasonLine);
    }

    const QString hostId = entryText(entry, "hostPublicId");
    // Needs all three: this desk was the controller, the page supplied an action, and the host ID
    // is nine plain digits. A session this desk hosted gets no button.
    if (controlled && connect && nineDigits(hostId)) {
        auto* again = pageButton(QStringLiteral("history-connect-again"), QStringLiteral("text"),
                                 themedIcon("view-refresh", QStyle::SP_BrowserReload), this);
        again->setIconSize(QSize(18, 18));
        again->setText(QStringLiteral("Connect again"));
        again->setAccessibleName(QStringLiteral("Connect again to ") + formatDeskId(hostId));
        // The lambda owns copies of the action, the ID and the mode, so a later click does not
        // depend on the JSON entry, which the hub may have replaced by then.
        QObject::connect(again, &QPushButton::clicked, this,
                         [connect, hostId, unattended] { connect(hostId, unattended); });
        auto* row = new QHBoxLayout;
        row->addWidget(again);
        row->addStretch(1);
        column->addLayout(row);
    }
}

HistoryPage::HistoryPage(Desk& hub, HomeShell& shell, QWidget* parent) : QWidget(parent), m_hub(hub), m_shell(shell)
{
    setObjectName(QStringLiteral("history-page"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    const EmptyPanel empty = emptyPanel(QStringLiteral("history"),
                                        themedIcon("document-open-recent", QStyle::SP_FileDialogDetailedView), this);
    m_empty = empty.panel;
    m_emptyTitle = empty.title;
    m_emptyLine = empty.line;
    column->addWidget(m_empty);

    m_list = new QVBoxLayout;
    m_list->setSpacing(0);
    column->addLayout(m_list);
    // The first call always builds the page: m_shownKey is still empty, while a key holds at least
    // its separators.
    refresh();
}

void HistoryPage::refresh()
{
    const Json& history = m_hub.lists().sessionHistory();
    // Connecting again is offered only while the link is online and no session exists; a change in
    // either changes the key and so rebuilds the entries.
    const bool canConnect = m_hub.link().isOnline() && !m_hub.session();
    const QString deviceId = m_hub.identity().deviceId();
    // Holds everything the panels are built from, the language and the time zone included, since
    // texts and times depend on them. An empty history with connecting possible starts "[]|1|". A
    // new input of the panels must be added here, or they would go stale when it changes.
    const QString key = QString::fromStdString(history.dump()) + u'|' + QString::number(canConnect) + u'|' + deviceId
        + u'|' + appLanguage() + u'|' + chosenZoneName();
    if (key == m_shownKey)
        return;
    m_shownKey = key;

    // Deletion is deferred because a click inside one of these panels may have led to this call.
    // Hiding takes them out of the layout's space at once, before the new panels are added.
    for (QWidget* panel : std::as_const(m_panels)) {
        panel->hide();
        panel->deleteLater();
    }
    m_panels.clear();
    // Stays empty when connecting is not possible, which makes HistoryEntry leave out the button.
    HistoryEntry::ConnectAction connect;
    if (canConnect)
        connect = [this](const QString& deskId, bool unattended) {
            startDetached(connectTo(m_hub, m_shell, deskId, unattended));
        };
    if (history.is_array()) {
        for (const Json& entry : history) {
            if (!entry.is_object())
                continue;
            QWidget* panel = PageFrame::panel(new HistoryEntry(entry, deviceId, connect), this);
            m_list->addWidget(panel);
            m_panels << panel;
        }
    }
    m_emptyTitle->setText(trText(QStringLiteral("No sessions yet")));
    m_emptyLine->setText(trText(QStringLiteral("Completed and declined sessions will appear here.")));
    // The list can be something other than an array: empty() is true for null but false for a
    // string or number, so the type is tested as well.
    m_empty->setVisible(history.empty() || !history.is_array());
}

} // namespace fv
