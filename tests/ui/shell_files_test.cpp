// Files through the window: the shell's desk controls a live desk of the development service
// over real WebRTC and sends and receives files with the files panel, the file dialogs and the
// replace question; offers and saved files raise their notices.
#include "dev_service.h"
#include "shell_fixture.h"

#include "session/files/desk_files.h"
#include "session/files/session_files.h"
#include "support/memory_file_places.h"
#include "support/service_desk.h"
#include "ui/session/file_dialogs.h"
#include "ui/session/chat_panel.h"
#include "ui/session/files_panel.h"
#include "ui/session/session_page.h"
#include "ui/shell/shell_session.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace fv;
using namespace fvtest;

namespace {

constexpr int kLimitMs = kServiceLimitMs;

// Returns the path so that a call can stand where the path is needed, or an empty string if
// opening or writing fails. An existing file is truncated, which the rounds below use to change
// report.txt. The folder must exist, since QFile does not create it.
QString writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

// The marker keeps a file that is not there apart from an empty one, and shows up plainly in a
// failed comparison.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The shell's desk ("Shell desk") controls "Studio", a live desk whose user saves to Downloads.
class ShellFiles : public ::testing::Test {
protected:
    CaptureDouble capture;
    dev::DevService service;
    QTemporaryDir dir;
    std::shared_ptr<MemoryFilePlaces> hostPlaces = std::make_shared<MemoryFilePlaces>();
    std::shared_ptr<MemoryFilePlaces> shellPlaces = std::make_shared<MemoryFilePlaces>();
    // Declared before the host desk, which is given its address in SetUp. Members are destroyed in
    // reverse order, so the desk is gone before the dialogs it points to.
    ScriptedFileDialogs hostDialogs;
    std::unique_ptr<ServiceDesk> host;
    std::unique_ptr<ShellFixture> f;

    // Brings both desks online, connects them and returns once the files channel is open and the
    // session page exists. The accessors below follow pointers without checks and rely on this.
    void SetUp() override
    {
        ASSERT_NE(service.start(), 0);
        QDir(dir.path()).mkpath(QStringLiteral("host/Downloads"));
        QDir(dir.path()).mkpath(QStringLiteral("mine"));
        hostPlaces->downloads = dir.filePath(QStringLiteral("host/Downloads"));
        hostPlaces->staging = dir.filePath(QStringLiteral("host/staging"));
        // No Downloads folder is set for the shell's desk here, unlike for the host. In the test
        // below its received files go through a save dialog, while Studio's land in Downloads.
        shellPlaces->staging = dir.filePath(QStringLiteral("shell-staging"));
        host = std::make_unique<ServiceDesk>(service.endpoint(), QStringLiteral("Studio"), true);
        (*host)->deskFiles().setPlaces(hostPlaces);
        (*host)->deskFiles().setDialogs(&hostDialogs, &hostDialogs, &hostDialogs);
        ASSERT_TRUE(host->online());

        // The shell's desk is made the way the application makes it: nothing about files is set.
        f = std::make_unique<ShellFixture>(service.endpoint());
        (*f)->hub().deskFiles().setPlaces(shellPlaces);
        (*f)->resize(1200, 800);
        (*f)->show();
        Desk& hub = (*f)->hub();
        // The request goes through the service, so the shell's desk has to be online before it
        // asks for the host.
        ASSERT_TRUE(waitUntil([&] { return hub.link().isOnline(); }, kLimitMs));
        fvtest::await(hub.request((*host)->identity().publicId()));
        ASSERT_TRUE(waitUntil(
            [&] {
                const Session* s = hub.session();
                // Session and channel appear one after the other while the connection is made, so
                // each is checked before it is used. Both ends must be ready, because either side
                // sends files in the test.
                return s && s->peer().filesChannel()
                    && s->peer().filesChannel()->readyState() == RtcDataChannelState::Open && host->channelsOpen();
            },
            kLimitMs))
            << hub.statusText().toStdString();
        ASSERT_TRUE(waitUntil([&] { return page() != nullptr; }, kLimitMs));
    }

    // Null until a session has its page; SetUp waits for that.
    SessionPage* page() { return (*f)->session().page(); }
    files::SessionFiles& mine() { return (*f)->hub().session()->files(); }
    files::SessionFiles& theirs() { return (*host)->session()->files(); }
    FileDialogs& dialogs() { return (*f)->session().fileDialogs(); }
    template <typename T = QPushButton> T* panelChild(const char* key)
    {
        return page()->filesPanel()->findChild<T*>(QString::fromLatin1(key));
    }
    bool shown(const char* key)
    {
        // Looks the button up anew on each call, so polling it keeps working if the panel replaces
        // the button, and a missing one counts as hidden.
        auto* b = panelChild(key);
        return b && b->isVisible();
    }
    // The dialog of the window's file dialogs that is open now, of type T.
    template <typename T> T* openDialog(int limitMs = kLimitMs)
    {
        T* found = nullptr;
        waitUntil(
            [&] {
                // A QFileDialog is a QDialog too, so asking for QDialog would also match the save
                // dialog. The visibility check passes over it once it has been accepted and
                // hidden, and the replace question is found instead.
                found = qobject_cast<T*>(dialogs().openDialog());
                return found && found->isVisible();
            },
            limitMs);
        return found;
    }
};

// Sends one file out through the picker, then takes report.txt four times, once for each way the
// save can end. The rounds build on each other: the names already taken in "mine" decide what the
// next one is called.
TEST_F(ShellFiles, SendingAndReceivingThroughTheWindow)
{
    // The shell's desk asked for file transfer in both directions.
    ASSERT_TRUE(waitUntil([&] { return mine().fileDirection(true) && mine().fileDirection(false); }, kLimitMs))
        << (*f)->hub().session()->capabilities().join(u',').toStdString();
    auto* sendFiles = page()->findChild<QPushButton*>(QStringLiteral("send-files"));
    ASSERT_TRUE(sendFiles);
    ASSERT_TRUE(waitUntil([&] { return sendFiles->isEnabled(); }, kLimitMs));

    // "Send files…": the user picks a file in the dialog; Studio accepts it into its Downloads.
    const QByteArray plan("the plan, in full");
    const QString planPath = writeFile(dir.filePath(QStringLiteral("mine/plan.txt")), plan);
    // The click has to return while the dialog is still open, since the test drives the dialog
    // afterwards from the same thread.
    sendFiles->click();
    auto* picker = openDialog<QFileDialog>();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->fileMode(), QFileDialog::ExistingFiles);
    picker->setDirectory(dir.filePath(QStringLiteral("mine")));
    picker->selectFile(planPath);
    // QFileDialog declares accept() protected, while in QDialog it is a public virtual slot. The
    // cast makes the call possible, and virtual dispatch still runs the file dialog's own version.
    static_cast<QDialog*>(picker)->accept(); // the dialog's own accept, as its Open button
    EXPECT_TRUE(page()->filesShown());
    ASSERT_TRUE(waitUntil([&] { return theirs().incomingFile() != nullptr; }, kLimitMs))
        << mine().fileStatus().toStdString();
    theirs().acceptFile(true);
    ASSERT_TRUE(waitUntil(
        [&] { return page()->filesPanel()->statusText() == QStringLiteral("Delivered to Studio's Downloads"); },
        kLimitMs))
        << page()->filesPanel()->statusText().toStdString();
    EXPECT_EQ(readFile(hostPlaces->downloads.value() + QStringLiteral("/plan.txt")), plan);
    auto* logRow = page()->filesPanel()->findChild<QLabel*>(QStringLiteral("file-log-text"));
    ASSERT_TRUE(logRow);
    EXPECT_EQ(logRow->text(), QStringLiteral("↗ plan.txt · Delivered to Studio's Downloads"));

    // Studio sends report.txt four times: Keep both, Keep both, Replace, then the user cancels
    // the save dialog and discards the kept file.
    const QString target = writeFile(dir.filePath(QStringLiteral("mine/report.txt")), "the old report");
    struct Round {
        const char* answer; // "keep-both", "replace", or none: the save dialog is cancelled
        QByteArray bytes;
        QString savedAs;
    } rounds[] = {
        {"keep-both", "report one", QStringLiteral("report (1).txt")},
        {"keep-both", "report two", QStringLiteral("report (2).txt")},
        {"replace", "report three", QStringLiteral("report.txt")},
        {nullptr, "report four", QString()},
    };
    // Closes the panel so that the buttons appearing in the first round prove that the offer
    // opened it.
    page()->showFiles(false);
    int round = 0;
    for (const Round& r : rounds) {
        SCOPED_TRACE(testing::Message() << "round " << ++round);
        const QString source = writeFile(dir.filePath(QStringLiteral("host/report.txt")), r.bytes);
        fvtest::await(theirs().sendFiles({source}));
        // The offer shows in the toolbar's line with "Review" and opens the files panel.
        const QString offerText = QStringLiteral("Studio wants to send you report.txt (%1 B)").arg(r.bytes.size());
        ASSERT_TRUE(waitUntil([&] { return shown("file-accept"); }, kLimitMs)) << mine().fileStatus().toStdString();
        if (round == 1) {
            EXPECT_EQ((*f)->barNotice().text, offerText);
            EXPECT_EQ((*f)->barNotice().action, std::optional<QString>(QStringLiteral("Review")));
        }
        EXPECT_TRUE(shown("file-decline"));
        EXPECT_TRUE(shown("file-accept-all"));
        EXPECT_EQ(panelChild("file-accept-all")->text(), QStringLiteral("Accept all from Studio"));
        EXPECT_FALSE(shown("file-save-again"));
        panelChild("file-accept")->click();

        // The save dialog opens once the file is verified; the user chooses report.txt.
        auto* save = openDialog<QFileDialog>();
        ASSERT_TRUE(save) << mine().fileStatus().toStdString();
        EXPECT_EQ(save->acceptMode(), QFileDialog::AcceptSave);
        // Qt's own overwrite prompt is off, so the window's question, with its choice to keep
        // both, is the one the user sees.
        EXPECT_TRUE(save->testOption(QFileDialog::DontConfirmOverwrite));
        if (!r.answer) {
            save->reject();
            // Cancelling the dialog does not lose the verified file: it is kept until the user
            // saves it again or discards it.
            ASSERT_TRUE(waitUntil([&] { return shown("file-save-again") && shown("file-discard"); }, kLimitMs));
            panelChild("file-discard")->click();
            EXPECT_EQ(page()->filesPanel()->statusText(), QStringLiteral("report.txt was discarded."));
            EXPECT_FALSE(shown("file-discard"));
            break;
        }
        save->setDirectory(dir.filePath(QStringLiteral("mine")));
        save->selectFile(target);
        static_cast<QDialog*>(save)->accept();
        auto* question = openDialog<QDialog>();
        ASSERT_TRUE(question);
        EXPECT_EQ(question->windowTitle(), QStringLiteral("Replace report.txt?"));
        // The answer strings double as object names of the buttons in the question.
        auto* button = question->findChild<QPushButton*>(QString::fromLatin1(r.answer));
        ASSERT_TRUE(button);
        button->click();
        ASSERT_TRUE(waitUntil(
            [&] {
                return page()->filesPanel()->statusText()
                    == QStringLiteral("Saved ") + r.savedAs + QStringLiteral("; SHA-256 verified");
            },
            kLimitMs))
            << page()->filesPanel()->statusText().toStdString();
        EXPECT_EQ(readFile(dir.filePath(QStringLiteral("mine/")) + r.savedAs), r.bytes);
        // Waits for the sender to finish as well, because the next round overwrites the source
        // file and sends again.
        ASSERT_TRUE(waitUntil([&] { return theirs().fileStatus() == QStringLiteral("File delivered and verified"); },
                              kLimitMs));
    }
    EXPECT_EQ(readFile(dir.filePath(QStringLiteral("mine/report.txt"))), QByteArray("report three"));
    // The four are plan.txt, report.txt, report (1).txt and report (2).txt. Hidden files are
    // listed too, so a temporary file left beside the target would raise the count, as would a
    // trace of the discarded fourth round.
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("mine"))).entryList(QDir::Files | QDir::Hidden).size(), 4)
        << QDir(dir.filePath(QStringLiteral("mine"))).entryList(QDir::Files | QDir::Hidden).join(u' ').toStdString();
}

// The shell's desk hosts: an offer raises a snack whose "Review" opens the files panel, and the
// file its user accepts is saved into Downloads with a snack that opens the folder.
TEST(ShellFilesHost, OffersAndSavedFilesAreAnnounced)
{
    // The roles are turned round: the laptop asks for control and the shell's desk is the host.
    // With a Downloads folder set, accepting is enough and no save dialog is driven.
    CaptureDouble capture;
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    QTemporaryDir dir;
    auto places = std::make_shared<MemoryFilePlaces>();
    QDir(dir.path()).mkpath(QStringLiteral("Downloads"));
    places->downloads = dir.filePath(QStringLiteral("Downloads"));
    places->staging = dir.filePath(QStringLiteral("staging"));
    ShellFixture f(service.endpoint());
    Desk& hub = f->hub();
    hub.deskFiles().setPlaces(places);
    // Answers the consent question in the user's place; without it the laptop's request would wait
    // for a person.
    hub.setConsentPrompt(std::make_shared<AcceptingPrompt>());
    f->resize(1200, 800);
    f->show();
    ServiceDesk laptop(service.endpoint(), QStringLiteral("Laptop"), true);
    ASSERT_TRUE(laptop.online());
    ASSERT_TRUE(waitUntil([&] { return hub.link().isOnline(); }, kLimitMs));
    fvtest::await(laptop->request(hub.identity().publicId()));
    ASSERT_TRUE(
        waitUntil([&] { return laptop.channelsOpen() && laptop->session()->files().fileDirection(true); }, kLimitMs))
        << laptop->statusText().toStdString();
    ASSERT_TRUE(waitUntil([&] { return f->session().page() != nullptr; }, kLimitMs));
    SessionPage* page = f->session().page();
    EXPECT_FALSE(page->filesShown());

    const QByteArray bytes("minutes of the meeting");
    // Written outside Downloads, so the saved copy checked later cannot be mistaken for the
    // source. The text is 22 bytes long, the size that the snack shows.
    const QString path = writeFile(dir.filePath(QStringLiteral("notes.txt")), bytes);
    fvtest::await(laptop->session()->files().sendFiles({path}));
    ASSERT_TRUE(waitUntil([&] { return f.snackText() == QStringLiteral("Laptop wants to send you notes.txt (22 B)"); },
                          kLimitMs))
        << f.snackText().toStdString();
    auto* accept = page->filesPanel()->findChild<QPushButton*>(QStringLiteral("file-accept"));
    // The panel was closed when the session began, so it is the offer that opens it. The same
    // button is used again for the second offer below.
    ASSERT_TRUE(waitUntil([&] { return page->filesShown() && accept->isVisible(); }, kLimitMs));
    // Closing the chat and files panel and choosing "Review" opens it again.
    page->chatPanel()->findChild<QPushButton*>(QStringLiteral("chat-close"))->click();
    EXPECT_FALSE(page->filesShown());
    auto* review = f->currentSnackBar()->findChild<QPushButton*>(QStringLiteral("snack-action"));
    ASSERT_TRUE(review);
    EXPECT_EQ(review->text(), QStringLiteral("Review"));
    review->click();
    EXPECT_TRUE(page->filesShown());

    accept->click();
    ASSERT_TRUE(waitUntil([&] { return f.snackText().startsWith(QStringLiteral("Saved notes.txt to ")); }, kLimitMs))
        << f.snackText().toStdString() << " / " << hub.session()->files().fileStatus().toStdString();
    // value() throws if nothing was saved, so the test fails here rather than comparing an empty
    // entry.
    const files::FileLogEntry saved = hub.session()->files().lastSavedEntry().value();
    EXPECT_EQ(f.snackText(), QStringLiteral("Saved notes.txt to ") + saved.folderLabel.value());
    EXPECT_EQ(readFile(saved.folderPath.value() + QStringLiteral("/notes.txt")), bytes);
    // Looked up afresh, because the snack for the saved file takes the place of the one that
    // offered "Review".
    auto* open = f->currentSnackBar()->findChild<QPushButton*>(QStringLiteral("snack-action"));
    ASSERT_TRUE(open);
    EXPECT_EQ(open->text(), QStringLiteral("Open folder"));
    EXPECT_TRUE(page->filesPanel()->findChild<QPushButton*>(QStringLiteral("file-open-folder")));
    ASSERT_TRUE(waitUntil(
        [&] {
            return laptop->session()->files().fileStatus() == QStringLiteral("Delivered to Shell desk's Downloads");
        },
        kLimitMs))
        << laptop->session()->files().fileStatus().toStdString();

    // A script is never accepted wholesale: no "Accept all"; declining tells the sender.
    const QString script = writeFile(dir.filePath(QStringLiteral("run.sh")), "echo hi");
    fvtest::await(laptop->session()->files().sendFiles({script}));
    auto* acceptAll = page->filesPanel()->findChild<QPushButton*>(QStringLiteral("file-accept-all"));
    ASSERT_TRUE(waitUntil([&] { return accept->isVisible(); }, kLimitMs));
    // Checked after the accept button is visible, so the offer is on screen and the missing choice
    // is not just a panel still being filled. For report.txt in the test above the same button is
    // shown.
    EXPECT_FALSE(acceptAll->isVisible());
    page->filesPanel()->findChild<QPushButton*>(QStringLiteral("file-decline"))->click();
    // The receiving side changes at once and is checked without waiting. The sender hears of it
    // over the connection, so its status is awaited.
    EXPECT_FALSE(accept->isVisible());
    EXPECT_EQ(page->filesPanel()->statusText(), QStringLiteral("File declined"));
    ASSERT_TRUE(waitUntil(
        [&] { return laptop->session()->files().fileStatus() == QStringLiteral("Shell desk declined the file."); },
        kLimitMs))
        << laptop->session()->files().fileStatus().toStdString();
}

} // namespace
