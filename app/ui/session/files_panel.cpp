/*
 * Shows the file transfer of one tab's session and turns button clicks into calls on that
 * session's files. The constructor builds the fixed widgets once; refresh() then fills, shows and
 * hides them from the session's state on tab changes and after immediate verbs, while rebuildLog()
 * remakes the log rows. Verbs that finish at once go through runNow() and those that wait through
 * runTask(), and errors of both arrive in fail(). The session is looked up through the tab at each
 * use, because there may be none.
 */
#include "ui/session/files_panel.h"

#include "desk/desk.h"
#include "ui/tabs/tab_list.h"
#include "platform/async.h"
#include "service/api_error.h"
#include "session/files/session_files.h"
#include "session/session.h"
#include "text/i18n.h"
#include "theme/palette.h"
#include "ui/controls/plain_text.h"

#include <QColor>
#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace fv {

namespace {

QPushButton* button(QWidget* parent, const QString& key, const QString& text)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(key);
    return b;
}

QLabel* mutedLabel(QWidget* parent, const QString& key)
{
    QLabel* label = plainLabel(parent);
    label->setObjectName(key);
    label->setWordWrap(true);
    // The theme's secondary text: the palette's "mid" is a frame shade, unreadable on the dark theme.
    label->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(muted()).name(QColor::HexArgb)));
    return label;
}

// The verbs that wait, as coroutines of their own: their session is held in their frame.
QCoro::Task<void> offerFiles(QPointer<Session> session)
{
    // Nothing of the session is used here after the wait, so this frame does not mind if the
    // session goes away meanwhile.
    if (!session)
        co_return;
    auto offering = session->files().offerFile();
    co_await std::move(offering);
}

QCoro::Task<void> saveAgain(QPointer<Session> session)
{
    if (!session)
        co_return;
    auto saving = session->files().saveReceivedFile();
    co_await std::move(saving);
}

} // namespace

FilesPanel::FilesPanel(SessionTab& tab, QWidget* parent) : QFrame(parent), m_tab(tab)
{
    setObjectName(QStringLiteral("files-panel"));
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(panelWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);

    auto* header = new QHBoxLayout;
    QLabel* title = plainLabel(this, trText(QStringLiteral("Files")));
    QFont big = title->font();
    big.setBold(true);
    // A 10 point font becomes 13 points.
    big.setPointSizeF(big.pointSizeF() * 1.3);
    title->setFont(big);
    header->addWidget(title, 1);
    QPushButton* close = button(this, QStringLiteral("files-close"), QStringLiteral("✕"));
    close->setAccessibleName(trText(QStringLiteral("Close files")));
    setPlainToolTip(close, trText(QStringLiteral("Close files")));
    close->setFlat(true);
    connect(close, &QPushButton::clicked, this, &FilesPanel::closeRequested);
    header->addWidget(close);
    column->addLayout(header);

    m_logRows = new QVBoxLayout;
    m_logRows->setSpacing(4);
    column->addLayout(m_logRows);

    m_status = mutedLabel(this, QStringLiteral("file-status"));
    column->addWidget(m_status);
    // Written by fail() and cleared when the next verb starts. refresh() leaves it alone, so a
    // change of the tab does not wipe an error the person has yet to read.
    m_failure = mutedLabel(this, QStringLiteral("file-failure"));
    column->addWidget(m_failure);

    // The text and both buttons sit in one widget, so hiding it when nothing waits hides them
    // together.
    m_queueRow = new QWidget(this);
    auto* queue = new QHBoxLayout(m_queueRow);
    queue->setContentsMargins(0, 0, 0, 0);
    m_queueText = mutedLabel(m_queueRow, QStringLiteral("file-queue"));
    queue->addWidget(m_queueText, 1);
    m_sendNext = button(m_queueRow, QStringLiteral("file-send-next"), trText(QStringLiteral("Send next")));
    // Created without text because its label depends on the state of the queue; refresh() sets it.
    m_stopQueue = button(m_queueRow, QStringLiteral("file-stop-queue"), QString());
    queue->addWidget(m_sendNext);
    queue->addWidget(m_stopQueue);
    column->addWidget(m_queueRow);

    auto* actions = new QGridLayout;
    actions->setHorizontalSpacing(10);
    actions->setVerticalSpacing(6);
    m_accept = button(this, QStringLiteral("file-accept"), trText(QStringLiteral("Accept file")));
    m_accept->setDefault(true);
    m_decline = button(this, QStringLiteral("file-decline"), trText(QStringLiteral("Decline")));
    // The label names the partner, so it too is left to refresh().
    m_acceptAll = button(this, QStringLiteral("file-accept-all"), QString());
    m_cancel = button(this, QStringLiteral("file-cancel"), trText(QStringLiteral("Cancel transfer")));
    m_saveAgain = button(this, QStringLiteral("file-save-again"), trText(QStringLiteral("Save again")));
    m_discard = button(this, QStringLiteral("file-discard"), trText(QStringLiteral("Discard")));
    actions->addWidget(m_accept, 0, 0);
    actions->addWidget(m_decline, 0, 1);
    actions->addWidget(m_acceptAll, 1, 0, 1, 2);
    actions->addWidget(m_cancel, 2, 0);
    actions->addWidget(m_saveAgain, 3, 0);
    actions->addWidget(m_discard, 3, 1);
    column->addLayout(actions);
    column->addStretch(1);

    m_sendFile = button(this, QStringLiteral("send-file"), QStringLiteral("📎 ") + trText(QStringLiteral("Send file")));
    column->addWidget(m_sendFile);

    connect(m_accept, &QPushButton::clicked, this, [this] { runNow([this] { session()->files().acceptFile(true); }); });
    connect(m_decline, &QPushButton::clicked, this,
            [this] { runNow([this] { session()->files().acceptFile(false); }); });
    // The same call as for Accept, with the second argument extending it to the files that follow.
    connect(m_acceptAll, &QPushButton::clicked, this,
            [this] { runNow([this] { session()->files().acceptFile(true, true); }); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { runNow([this] { session()->files().cancelFile(); }); });
    connect(m_discard, &QPushButton::clicked, this,
            [this] { runNow([this] { session()->files().discardReceivedFile(); }); });
    connect(m_sendNext, &QPushButton::clicked, this, [this] { runNow([this] { session()->files().sendNext(); }); });
    connect(m_stopQueue, &QPushButton::clicked, this,
            [this] { runNow([this] { session()->files().stopSendQueue(); }); });
    // Saving waits for an answer, so it runs as a task. The session is tested here because
    // runTask(), unlike runNow(), does not do it.
    connect(m_saveAgain, &QPushButton::clicked, this, [this] {
        if (session())
            runTask(saveAgain(session()));
    });
    connect(m_sendFile, &QPushButton::clicked, this, &FilesPanel::sendFiles);

    onTabChanged(m_tab, this, [this] { refresh(); });
    // The first pass brings the widgets in line with the session; until then the action buttons
    // are not hidden and two of them have no text.
    refresh();
}

FilesPanel::~FilesPanel() = default;

Session* FilesPanel::session() const
{
    return m_tab.session();
}

// With onFailure set, the message goes there alone and the panel's own label stays hidden.
// Otherwise the label shows it, or is hidden if the text is empty.
void FilesPanel::fail(std::exception_ptr error)
{
    const QString text = userMessage(error);
    if (onFailure) {
        onFailure(text);
        return;
    }
    m_failure->setText(text);
    m_failure->setVisible(!text.isEmpty());
}

// Runs a verb that finishes at once. The old error is cleared first, even without a session, and
// the refresh comes last, so the panel shows the new state next to any new error.
void FilesPanel::runNow(const std::function<void()>& verb)
{
    m_failure->clear();
    m_failure->hide();
    if (!session())
        return;
    // Verbs are called from button slots, and Qt does not support exceptions that leave a slot.
    try {
        verb();
    } catch (...) {
        fail(std::current_exception());
    }
    refresh();
}

// A QCoro task starts when it is called, so the verb may already have run up to its first wait. An
// error from that part is kept in the task and still reaches fail() after the old message is
// cleared. No refresh follows here; the panel keeps up through the tab's change notices.
void FilesPanel::runTask(QCoro::Task<void> verb)
{
    m_failure->clear();
    m_failure->hide();
    // The panel can be closed before the task ends; its error is then dropped.
    QPointer<FilesPanel> self(this);
    startDetached(std::move(verb), [self](std::exception_ptr error) {
        if (self)
            self->fail(error);
    });
}

void FilesPanel::sendFiles()
{
    if (session())
        runTask(offerFiles(session()));
}

// True when there is a log, a status, an offer or transfer, a kept file or a queue. An error
// message alone does not count, nor does the Send button.
bool FilesPanel::hasContent() const
{
    const Session* s = session();
    if (!s)
        return false;
    const files::SessionFiles& f = s->files();
    return !f.fileLog().isEmpty() || !f.fileStatus().isEmpty() || f.incomingFile() || f.sending() || f.keptFileName()
        || f.queuedFiles() > 0;
}

QString FilesPanel::statusText() const
{
    return m_status->text();
}

// refresh() calls this on each change, so the rows are compared by key first and rebuilt only if
// they differ. Rebuilding each time would delete an Open folder button while it is being pressed.
void FilesPanel::rebuildLog()
{
    const Session* s = session();
    QStringList keys;
    if (s) {
        const auto& log = s->files().fileLog();
        // Takes the last logRows entries. If logRows were 5, a log of 12 would start at index 7,
        // and a log of 3 at 0 instead of -2. The index is part of the key, so two entries with
        // equal text still differ, and a new entry that pushes out an old one changes the list.
        for (qsizetype i = std::max<qsizetype>(0, log.size() - logRows); i < log.size(); ++i)
            keys << QString::number(i) + u'\n' + QString::number(log[i].outgoing) + u'\n' + log[i].name + u'\n'
                    + log[i].text + u'\n' + log[i].folderPath.value_or(QString());
    }
    if (keys == m_shownLog)
        return;
    m_shownLog = keys;
    // takeAt() hands over the layout item but deletes nothing. The widget goes first, since it is
    // reached through the item.
    while (QLayoutItem* item = m_logRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Without a session the key list is empty, so rows of an earlier session have just been
    // removed and none replace them.
    if (!s)
        return;
    const int count = int(s->files().fileLog().size());
    const auto& log = s->files().fileLog();
    // This range has to match the one the keys were built from, or a change in a visible row could
    // go unnoticed.
    for (int i = std::max(0, count - logRows); i < count; ++i) {
        const files::FileLogEntry& entry = log[i];
        auto* row = new QWidget(this);
        row->setObjectName(QStringLiteral("file-log-row"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        // An outgoing a.txt with the text "Sent" reads "↗ a.txt · Sent".
        const QString text = (entry.outgoing ? QStringLiteral("↗ ") : QStringLiteral("↙ ")) + entry.name
            + QStringLiteral(" · ") + entry.text;
        QLabel* label = plainLabel(row, text);
        label->setObjectName(QStringLiteral("file-log-text"));
        // The label's own width is ignored, so a long file name is cut off instead of pushing the
        // button out of the fixed-width panel. The tooltip carries the full text.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setPlainToolTip(label, text);
        line->addWidget(label, 1);
        if (entry.folderPath) {
            QPushButton* open = button(row, QStringLiteral("file-open-folder"), trText(QStringLiteral("Open folder")));
            // Copied for the click handler, because entry refers into the log, which may have
            // changed by the time of the click.
            const QString folder = *entry.folderPath;
            connect(open, &QPushButton::clicked, this, [this, folder] {
                if (openFolder)
                    openFolder(folder);
                else
                    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
            });
            line->addWidget(open);
        }
        m_logRows->addWidget(row);
    }
}

void FilesPanel::refresh()
{
    Session* s = session();
    // Comes before the test for a session, so that the log is emptied when the session is gone.
    rebuildLog();
    if (!s) {
        for (QWidget* w :
             {static_cast<QWidget*>(m_status), m_queueRow, static_cast<QWidget*>(m_accept),
              static_cast<QWidget*>(m_decline), static_cast<QWidget*>(m_acceptAll), static_cast<QWidget*>(m_cancel),
              static_cast<QWidget*>(m_saveAgain), static_cast<QWidget*>(m_discard)})
            w->hide();
        // Send stays visible but disabled, unlike the other actions, which are hidden.
        m_sendFile->setEnabled(false);
        return;
    }
    const files::SessionFiles& f = s->files();
    m_status->setText(f.fileStatus());
    m_status->setVisible(!f.fileStatus().isEmpty());

    const int waiting = f.queuedFiles();
    // With 0 waiting the row is hidden whatever its buttons are set to; 1 gives "1 more file
    // waiting" and 3 gives "3 more files waiting".
    m_queueRow->setVisible(waiting > 0);
    m_queueText->setText(waiting == 1 ? trText(QStringLiteral("1 more file waiting"))
                                      : QString::number(waiting) + trText(QStringLiteral(" more files waiting")));
    m_sendNext->setVisible(f.holdAfterDelivery());
    m_stopQueue->setVisible(f.holdAfterDelivery() || f.queueWaitsForBusy());
    // One button serves two cases. If the queue both holds after a delivery and waits for a busy
    // transfer, the label for the busy case wins.
    m_stopQueue->setText(f.queueWaitsForBusy() ? trText(QStringLiteral("Cancel transfer"))
                                               : trText(QStringLiteral("Don't send the rest")));

    const files::IncomingFile* incoming = f.incomingFile();
    // An incoming file is either an offer or a transfer, never both. While a file is being sent,
    // though, an unaccepted offer sets both flags, and Accept, Decline and Cancel appear together.
    const bool offerWaiting = incoming && !incoming->accepted();
    const bool transferring = (incoming && incoming->accepted()) || f.sending();
    // False while the kept file is being saved, which hides Save again and Discard so that neither
    // can be clicked during the save.
    const bool kept = f.keptFileName() && !f.savingKept();
    m_accept->setVisible(offerWaiting);
    m_decline->setVisible(offerWaiting);
    QString partner = s->peerName();
    if (partner.isEmpty())
        partner = QStringLiteral("your partner");
    m_acceptAll->setText(QStringLiteral("Accept all from ") + partner);
    setPlainToolTip(
        m_acceptAll,
        QStringLiteral("Accepts this file and the files ") + partner
            + QStringLiteral(" sends until the session ends (up to 20 files or 2 GiB; programs and scripts still "
                             "ask). They are saved to Downloads/Farolivent."));
    // An offered program can still be accepted on its own, but not as the start of accepting all.
    m_acceptAll->setVisible(offerWaiting && !f.offerIsProgram());
    m_cancel->setVisible(transferring);
    m_saveAgain->setVisible(kept);
    m_discard->setVisible(kept);
    m_sendFile->setEnabled(f.fileDirection(true));
}

} // namespace fv
