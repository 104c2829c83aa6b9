// The shell's three ways of telling the user: the bar notice of the session toolbar, snack
// bars, and system notifications while the window is unfocused.
#include "ui/shell/desk_shell.h"

#include "text/protocol_texts.h"
#include "text/notice_text.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "ui/session/snack_host.h"
#include "ui/shell/shell_rules.h"
#include "ui/shell/snack_bar.h"
#include "platform/desk_attention.h"
#include "platform/window_control.h"

namespace fv {

namespace {
// At most 80 UTF-16 code units: the first 79 and "…".
QString snackCut(const QString& text)
{
    if (text.size() <= 80)
        return text;
    qsizetype cut = 79;
    if (text[cut - 1].isHighSurrogate())
        --cut;
    return text.left(cut) + QStringLiteral("…");
}
} // namespace

namespace {
class ShellSnackHost : public SnackHost {
public:
    explicit ShellSnackHost(DeskShell& shell) : m_shell(shell) {}
    void showNotice(const QString& text, int durationMs) override
    {
        m_shell.showNotice(SnackSpec{.text = text, .closeIcon = false, .durationMs = durationMs});
    }
    void snack(const QString& text, const QString& actionLabel, std::function<void()> onAction) override
    {
        m_shell.snack(text, actionLabel.isEmpty() ? std::nullopt : std::optional(actionLabel), std::move(onAction));
    }

private:
    DeskShell& m_shell;
};
} // namespace

std::unique_ptr<SnackHost> shellSnackHost(DeskShell& shell) { return std::make_unique<ShellSnackHost>(shell); }

bool DeskShell::noticesInBar()
{
    DeskClient& c = client();
    return !c.host() && c.active() && m_page == homePage;
}

void DeskShell::showBarNotice(const QString& text, std::optional<QString> action, std::function<void()> onAction)
{
    if (m_barNoticeTimer)
        m_barNoticeTimer->stop();
    m_barNotice = BarNotice{noticeText(text), std::move(action), std::move(onAction)};
    m_barNoticeTimer = m_clock->singleShot(6000, [this] { clearBarNotice(); }, this);
    Q_EMIT barNoticeChanged();
    markForRebuild();
}

void DeskShell::clearBarNotice()
{
    if (m_barNoticeTimer) {
        m_barNoticeTimer->stop();
        // The timer may be the caller: let it go once its signal has returned.
        m_barNoticeTimer.release()->deleteLater();
    }
    if (m_barNotice.text.isEmpty())
        return;
    m_barNotice = BarNotice{};
    Q_EMIT barNoticeChanged();
    markForRebuild();
}

QPointer<SnackBar> DeskShell::showNotice(const SnackSpec& spec) { return m_snacks->show(spec); }

void DeskShell::removeSnackBars() { m_snacks->removeAll(); }

QPointer<SnackBar> DeskShell::currentSnackBar() const { return m_snacks->current(); }

void DeskShell::snack(const QString& text, std::optional<QString> action, std::function<void()> onAction,
                      std::optional<QString> session)
{
    // A snack of a session that is no longer shown is dropped.
    if (session && session != client().currentSessionId())
        return;
    if (noticesInBar()) {
        showBarNotice(text, std::move(action), std::move(onAction));
        return;
    }
    QPointer<SnackBar> bar = showNotice(SnackSpec{.text = text, .action = std::move(action), .onAction = std::move(onAction)});
    if (session)
        sessionSnack(bar);
}

void DeskShell::sessionSnack(QPointer<SnackBar> bar)
{
    if (!bar)
        return;
    ++m_sessionSnacksCount;
    const std::optional<QString> noted = m_sessionSnacksId;
    connect(bar, &SnackBar::closed, this, [this, noted] {
        if (m_sessionSnacksCount > 0 && m_sessionSnacksId == noted)
            --m_sessionSnacksCount;
    });
}

void DeskShell::sessionNotice(const QString& text, const std::optional<QString>& sessionId)
{
    if (!sessionId || client().currentSessionId() != sessionId)
        return;
    if (noticesInBar()) {
        showBarNotice(text);
        return;
    }
    sessionSnack(showNotice(SnackSpec{.text = text, .closeIcon = false, .durationMs = 5000, .key = QStringLiteral("session-notice")}));
}

void DeskShell::announce()
{
    DeskClient& c = client();
    if (c.unreadChat == 0)
        m_announcedUnread = 0;
    if (m_announcedUnread < c.unreadChat && !c.chatLog.isEmpty()) {
        m_announcedUnread = c.unreadChat;
        const QString text = snackCut(c.chatLog.last() ? c.chatLog.last()->text : QString());
        const QString line = QStringLiteral("New message from ") + c.peerName() + QStringLiteral(": ") + text;
        const std::optional<QString> id = c.currentSessionId();
        afterFrame([this, line, id] { snack(line, QStringLiteral("Open"), openChatHook, id); });
    }
    if (c.offerWaiting() && c.incomingFile->transferId != m_announcedOffer) {
        m_announcedOffer = c.incomingFile->transferId;
        if (!c.chatVisible) {
            const QString line = c.peerName() + QStringLiteral(" wants to send you ") + c.incomingFile->name +
                                 QStringLiteral(" (") + humanSize(c.incomingFile->size) + QStringLiteral(")");
            const std::optional<QString> id = c.currentSessionId();
            afterFrame([this, line, id] { snack(line, QStringLiteral("Review"), openChatHook, id); });
            // The chat and files panel opens on the offer while it still waits.
            afterFrame([this, offer = c.incomingFile->transferId] {
                DeskClient& shown = client();
                if (openChatHook && shown.offerWaiting() && shown.incomingFile->transferId == offer)
                    openChatHook();
            });
        }
    }
    notifyUnfocused();
}

void DeskShell::forget(DeskClient* c)
{
    m_offerSeen.remove(c);
    m_offerNotified.remove(c);
    m_chatNotified.remove(c);
    m_savedFilesTold.remove(c);
    m_watched.remove(c);
}

void DeskShell::notifyUnfocused()
{
    for (DeskClient* c : allClients()) {
        if (!m_watched.contains(c)) {
            m_watched.insert(c);
            connect(c, &QObject::destroyed, this, [this, c] { forget(c); });
        }
        notifySession(*c);
    }

    DeskClient& c = client();
    if (c.savedCount == m_savedFilesTold.value(&c, 0))
        return;
    m_savedFilesTold.insert(&c, c.savedCount);
    ++m_savedNoteSerial;
    if (!c.lastSaved || !c.lastSaved->folder)
        return;
    const FileLogEntry saved = *c.lastSaved;
    const QString folder = *saved.folder;
    const QString label = saved.folderLabel.isEmpty() ? QStringLiteral("Downloads") : saved.folderLabel;
    const std::optional<QString> id = c.currentSessionId();
    afterFrame([this, saved, folder, label, id] {
        snack(QStringLiteral("Saved ") + saved.name + QStringLiteral(" to ") + label, QStringLiteral("Open folder"),
              [this, folder] { startDetached([](DeskAttention* a, QString f) -> QCoro::Task<void> {
                                   auto open = a->openFolder(f);
                                   co_await std::move(open);
                               }(m_attention, folder)); },
              id);
    });
    if (!windowFocused()) {
        const AttentionNote note = savedNote(QString::number(m_savedNoteSerial), saved.name, label);
        m_savedNoteFolders[note.id] = folder;
        startDetached([](DeskAttention* a, AttentionNote n) -> QCoro::Task<void> {
            auto post = a->notify(n);
            co_await std::move(post);
        }(m_attention, note));
    }
}

void DeskShell::notifySession(DeskClient& c)
{
    // Attention is asked once the note is up, unless it was handled meanwhile (the window
    // gained the focus, or the note was withdrawn).
    const auto post = [this](AttentionNote note) {
        startDetached([](QPointer<DeskShell> self, AttentionNote n) -> QCoro::Task<void> {
            if (!self)
                co_return;
            auto posted = self->m_attention->notify(n);
            co_await std::move(posted);
            if (self && self->m_pendingNotes.contains(n.id))
                startDetached(self->m_attention->attention(true));
        }(QPointer<DeskShell>(this), std::move(note)));
    };

    if (c.offerWaiting() && c.incomingFile->transferId != m_offerSeen.value(&c)) {
        m_offerSeen.insert(&c, c.incomingFile->transferId);
        if (!windowFocused()) {
            m_offerNotified.insert(&c, c.incomingFile->transferId);
            const AttentionNote note = offerNote(c.incomingFile->transferId, c.peerName(), c.incomingFile->name, c.incomingFile->size);
            m_pendingNotes.insert(note.id);
            post(note);
        }
    }
    if (m_offerNotified.contains(&c)) {
        const QString notified = m_offerNotified.value(&c);
        if (!c.offerWaiting() || c.incomingFile->transferId != notified) {
            m_offerNotified.remove(&c);
            withdrawNote(QStringLiteral("offer:") + notified);
        }
    }

    std::shared_ptr<const ChatEntry> newest;
    for (auto it = c.chatLog.crbegin(); it != c.chatLog.crend(); ++it)
        if (*it && !(*it)->self) {
            newest = *it;
            break;
        }
    if (!newest) {
        m_chatNotified.remove(&c);
        return;
    }
    if (m_chatNotified.value(&c) == newest)
        return;
    m_chatNotified.insert(&c, newest);
    const std::optional<QString> sessionId = c.currentSessionId();
    if (!windowFocused() && c.active() && sessionId) {
        const AttentionNote note = chatNote(*sessionId, c.peerName(), newest->text);
        m_pendingNotes.insert(note.id);
        post(note);
    }
}

void DeskShell::withdrawNote(const QString& id)
{
    startDetached(m_attention->withdraw(id));
    if (m_pendingNotes.remove(id) && m_pendingNotes.isEmpty())
        startDetached(m_attention->attention(false));
}

bool DeskShell::windowFocused() const
{
    if (m_lifecycle && *m_lifecycle != Lifecycle::resumed)
        return false;
    return m_attention->windowFocus.value_or(true);
}

void DeskShell::attentionActivated(const QString& id)
{
    if (id.startsWith(QLatin1String("saved:"))) {
        const auto found = m_savedNoteFolders.find(id);
        if (found == m_savedNoteFolders.end())
            return;
        const QString folder = found->second;
        m_savedNoteFolders.erase(found);
        startDetached([](DeskAttention* a, QString f) -> QCoro::Task<void> {
            auto open = a->openFolder(f);
            co_await std::move(open);
        }(m_attention, folder));
        return;
    }
    startDetached(WindowControl::present(m_windowChannel));
    startDetached(m_attention->present());
    m_pendingNotes.remove(id);
    if (id.startsWith(QLatin1String("sound:")))
        return;
    for (DeskClient* c : allClients()) {
        const bool offer = c->offerWaiting() && id == QStringLiteral("offer:") + c->incomingFile->transferId;
        const std::optional<QString> session = c->currentSessionId();
        const bool chat = session && id == QStringLiteral("chat:") + *session;
        if (offer || chat) {
            if (c != &client()) {
                m_shownTab = c == m_hub.get() ? nullptr : c;
                markForRebuild();
            }
            break;
        }
    }
    if (client().active() && openChatHook)
        openChatHook();
}

} // namespace fv
