/*
 * Keeps unsent drafts, words the chat button and builds the chat panel. ChatPanel takes its
 * session's draft when it is made and stores the composer's text back when it is destroyed, so a
 * draft lives either in the composer or in ChatDrafts. Tab changes run refresh(), which sets the
 * composer's state, rebuilds the bubbles if the log looks different and refreshes the files part.
 * send() hands the text to the session's chat and adds no bubble itself; that comes from the log
 * at a later refresh().
 */
#include "ui/session/chat_panel.h"

#include "desk/desk.h"
#include "ui/tabs/tab_list.h"
#include "session/files/session_files.h"
#include "session/session.h"
#include "session/session_chat.h"
#include "text/i18n.h"
#include "text/text_rules.h"
#include "text/zone.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "ui/controls/plain_text.h"
#include "ui/session/files_panel.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace fv {

// ---- Drafts

void ChatDrafts::store(const QString& sessionId, const QString& text)
{
    // Removing the old entry first keeps one draft per session and moves a stored one to the
    // newest end, farthest from the eviction below.
    drop(sessionId);
    if (text.isEmpty())
        return;
    m_drafts.emplace_back(sessionId, text);
    // A 65th session's draft pushes out the one at the front, which was stored longest ago.
    while (m_drafts.size() > size_t(maxDrafts))
        m_drafts.pop_front();
}

QString ChatDrafts::take(const QString& sessionId)
{
    const auto found = std::find_if(m_drafts.begin(), m_drafts.end(),
                                    [&](const auto& d) { return d.first == sessionId; });
    if (found == m_drafts.end())
        return {};
    QString text = found->second;
    m_drafts.erase(found);
    return text;
}

void ChatDrafts::drop(const QString& sessionId)
{
    std::erase_if(m_drafts, [&](const auto& d) { return d.first == sessionId; });
}

// ---- Label and badge

bool offerWaiting(const SessionTab& tab)
{
    const Session* session = tab.session();
    if (!session)
        return false;
    const files::IncomingFile* incoming = session->files().incomingFile();
    // A null pointer counts as no offer. An accepted file, or a save still running, needs no
    // answer either.
    return incoming && !incoming->accepted() && !session->files().savingKept();
}

QString chatBadgeText(int unread, bool offerWaits)
{
    // A waiting offer hides the count: 3 unread with an offer gives "!", without one "3". From 10
    // on the text stays "9+", which keeps the badge at two characters.
    if (offerWaits)
        return QStringLiteral("!");
    if (unread <= 0)
        return {};
    return unread >= 10 ? QStringLiteral("9+") : QString::number(unread);
}

QString chatFilesAccessibleName(int unread, bool offerWaits)
{
    // Unlike the badge, this gives the exact count and both facts at once: 12 unread with an offer
    // gives "Chat & files, 12 new messages · File offer waiting".
    QStringList parts;
    if (unread > 0)
        parts << QString::number(unread) + QStringLiteral(" new ")
                + (unread == 1 ? QStringLiteral("message") : QStringLiteral("messages"));
    if (offerWaits)
        parts << QStringLiteral("File offer waiting");
    const QString name = QStringLiteral("Chat & files");
    return parts.isEmpty() ? name : name + QStringLiteral(", ") + parts.join(QStringLiteral(" · "));
}

QString chatFilesLabel(const SessionTab& tab)
{
    const Session* session = tab.session();
    const int unread = session ? session->chatPart().unreadChat() : 0;
    const QString badge = chatBadgeText(unread, offerWaiting(tab));
    return badge.isEmpty() ? QStringLiteral("Chat & files") : QStringLiteral("Chat & files  ") + badge;
}

QString literalButtonText(const QString& text)
{
    QString out = text;
    return out.replace(u'&', QStringLiteral("&&"));
}

// ---- Bubble

ChatBubble::ChatBubble(const QString& text, const QString& sender, bool mine, std::optional<qint64> atMs,
                       QWidget* parent)
    : QFrame(parent), m_mine(mine)
{
    setObjectName(QStringLiteral("chat-bubble"));
    setProperty("mine", mine);
    setAttribute(Qt::WA_StyledBackground, true);
    const QString corner = mine ? QStringLiteral("border-bottom-right-radius: 4px;")
                                : QStringLiteral("border-bottom-left-radius: 4px;");
    // The object name in the selector confines the border and background to the bubble's own
    // frame; its labels are QFrames too and would otherwise match.
    setStyleSheet(QStringLiteral("QFrame#chat-bubble { border: 1px solid %1; border-radius: 14px; %2 background: %3; }")
                      .arg(cssColor(surfaceBorder()), corner, cssColor(mine ? chatMine() : chatTheirs())));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(3);
    QLabel* body = plainLabel(this, text);
    body->setObjectName(QStringLiteral("chat-bubble-text"));
    body->setWordWrap(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont font = body->font();
    font.setPixelSize(15);
    body->setFont(font);
    body->setStyleSheet(QStringLiteral("border: none; background: transparent; color: %1;").arg(cssColor(textColor())));
    column->addWidget(body);
    QString meta = sender;
    if (atMs && *atMs > 0)
        meta += QStringLiteral(" · ") + clockText(QDateTime::fromMSecsSinceEpoch(*atMs, Qt::UTC));
    QLabel* line = plainLabel(this, meta);
    line->setObjectName(QStringLiteral("chat-bubble-meta"));
    QFont small = line->font();
    small.setPixelSize(12);
    line->setFont(small);
    line->setStyleSheet(QStringLiteral("border: none; background: transparent; color: %1;").arg(cssColor(muted())));
    line->setAlignment(mine ? Qt::AlignRight : Qt::AlignLeft);
    column->addWidget(line);
}

// ---- Panel

ChatPanel::ChatPanel(SessionTab& tab, ChatDrafts& drafts, QWidget* parent)
    : QFrame(parent), m_tab(tab), m_drafts(drafts), m_sessionId(tab.currentSessionId())
{
    setObjectName(QStringLiteral("chat-panel"));
    setFrameShape(QFrame::StyledPanel);
    setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    QLabel* title = plainLabel(this, QStringLiteral("Chat & files"));
    title->setObjectName(QStringLiteral("chat-title"));
    QFont big = title->font();
    big.setPixelSize(22);
    big.setBold(true);
    title->setFont(big);
    header->addWidget(title, 1);
    auto* close = new QPushButton(QStringLiteral("✕"), this);
    close->setObjectName(QStringLiteral("chat-close"));
    close->setFlat(true);
    close->setAccessibleName(QStringLiteral("Close chat"));
    setPlainToolTip(close, QStringLiteral("Close chat"));
    connect(close, &QPushButton::clicked, this, &ChatPanel::closeRequested);
    header->addWidget(close);
    column->addLayout(header);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("chat-messages"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list = new QWidget(m_scroll);
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(10);
    // This stretch stays at index 0 for good. It pushes a short log down to the bottom, and
    // rebuildMessages() counts on it when it clears the rows.
    m_listLayout->addStretch(1);
    m_scroll->setWidget(m_list);
    // The newest message stays in view as messages arrive.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            [this](int, int max) { m_scroll->verticalScrollBar()->setValue(max); });
    column->addWidget(m_scroll, 1);

    m_files = new FilesPanel(tab, this);
    // The files part is a panel in its own right. Its frame, width limits, margins and close
    // button are taken away so that it fits inside this one.
    m_files->setFrameShape(QFrame::NoFrame);
    m_files->setMinimumWidth(0);
    m_files->setMaximumWidth(QWIDGETSIZE_MAX);
    m_files->layout()->setContentsMargins(0, 0, 0, 0);
    if (auto* filesClose = m_files->findChild<QWidget*>(QStringLiteral("files-close")))
        filesClose->hide();
    column->addWidget(m_files);

    auto* composerRow = new QHBoxLayout;
    m_composer = new QLineEdit(this);
    m_composer->setObjectName(QStringLiteral("chat-composer"));
    composerRow->addWidget(m_composer, 1);
    m_send = new QPushButton(this);
    m_send->setObjectName(QStringLiteral("chat-send"));
    m_send->setIcon(style()->standardIcon(QStyle::SP_ArrowRight));
    m_send->setAccessibleName(QStringLiteral("Send message"));
    setPlainToolTip(m_send, QStringLiteral("Send message"));
    composerRow->addWidget(m_send);
    column->addLayout(composerRow);
    m_error = plainLabel(this);
    m_error->setObjectName(QStringLiteral("chat-composer-error"));
    m_error->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(danger())));
    m_error->hide();
    column->addWidget(m_error);

    connect(m_composer, &QLineEdit::returnPressed, this, &ChatPanel::send);
    connect(m_send, &QPushButton::clicked, this, &ChatPanel::send);
    // textEdited fires for the user's typing but not for setText() or clear(), so only an edit
    // takes the error away.
    connect(m_composer, &QLineEdit::textEdited, this, [this] { m_error->hide(); });
    if (m_sessionId)
        m_composer->setText(m_drafts.take(*m_sessionId));

    onTabChanged(m_tab, this, [this] { refresh(); });
    refresh();
}

ChatPanel::~ChatPanel()
{
    // Uses the session id noted at construction, since the tab may have moved on to another
    // session by now. An emptied composer leaves no draft behind.
    if (m_sessionId)
        m_drafts.store(*m_sessionId, m_composer->text());
}

void ChatPanel::send()
{
    Session* session = m_tab.session();
    const QString text = m_composer->text();
    // Trimming only decides whether there is anything to send; the text goes out with its spaces.
    // On an early return the composer keeps what was typed.
    if (!session || !session->canChat() || trimJs(text).isEmpty())
        return;
    // The limit counts UTF-8 bytes, not characters: "é" as one code point takes two. A text of
    // exactly the limit still passes.
    if (utf8Length(text) > SessionChat::maxTextBytes) {
        m_error->setText(QStringLiteral("Message exceeds 16 KiB."));
        m_error->show();
        return;
    }
    session->chatPart().chat(text);
    m_composer->clear();
    m_composer->setFocus(Qt::OtherFocusReason);
}

void ChatPanel::refresh()
{
    const Session* session = m_tab.session();
    const bool canChat = session && session->canChat();
    m_composer->setEnabled(canChat);
    m_send->setEnabled(canChat);
    if (canChat)
        m_composer->setPlaceholderText(QStringLiteral("Message your partner"));
    else if (!session || session->pending())
        m_composer->setPlaceholderText(QStringLiteral("The session has ended"));
    else
        m_composer->setPlaceholderText(QStringLiteral("Chat is not allowed in this session"));
    rebuildMessages();
    m_files->refresh();
}

void ChatPanel::rebuildMessages()
{
    const Session* session = m_tab.session();
    // With no session, the reference below needs an empty log that outlives the statement.
    static const std::deque<ChatEntry> none;
    const std::deque<ChatEntry>& log = session ? session->chatPart().messages() : none;
    const void* last = log.empty() ? nullptr : &log.back();
    // Count and address of the last entry together stand for the log. The count alone would miss
    // an oldest entry dropped as a new one came in. The stored address is only compared, never
    // read through, since its entry may be gone. The starting count of -1 makes the first call go
    // on to build.
    if (int(log.size()) == m_shownMessages && last == m_lastShown)
        return;
    m_shownMessages = int(log.size());
    m_lastShown = last;
    // Index 0 is the stretch, so rows are taken from index 1 until it alone is left: 3 rows make a
    // count of 4 and three rounds. takeAt() hands the item over to the caller, so both it and its
    // widget must be deleted here.
    while (m_listLayout->count() > 1) {
        QLayoutItem* item = m_listLayout->takeAt(1);
        delete item->widget();
        delete item;
    }
    for (const ChatEntry& entry : log) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        const QString sender = entry.self ? trText(QStringLiteral("You")) : entry.sender;
        auto* bubble = new ChatBubble(entry.text, sender, entry.self,
                                      entry.atMs > 0 ? std::optional<qint64>(entry.atMs) : std::nullopt, m_list);
        // 40 px stay free on the far side, so that even a long bubble shows which side it belongs
        // to.
        if (entry.self) {
            row->addSpacing(40);
            row->addWidget(bubble, 1, Qt::AlignRight);
        } else {
            row->addWidget(bubble, 1, Qt::AlignLeft);
            row->addSpacing(40);
        }
        // One holder per message: deleting it in the loop above takes its layout and bubble along.
        auto* holder = new QWidget(m_list);
        holder->setLayout(row);
        m_listLayout->addWidget(holder);
    }
}

} // namespace fv
