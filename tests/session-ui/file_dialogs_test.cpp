// The replace question and the file dialogs on a window: the answers of each button, names
// shown as written, and what they answer once the window is gone.
#include "platform/async.h"
#include "support/async_test.h"
#include "ui/session/file_dialogs.h"

#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace fv;

namespace {

// The answer stays empty until the question ends, which lets a test tell "not answered yet" from
// "answered false". The dialogs are taken by reference and the answer by pointer, so the caller's
// variable must live until the coroutine has finished; the path is kept in the coroutine's own
// frame.
QCoro::Task<void> ask(FileDialogs& dialogs, QString path, std::optional<bool>* answer)
{
    auto asking = dialogs.confirmReplace(std::move(path));
    *answer = co_await std::move(asking);
}

} // namespace

TEST(ReplaceQuestion, AnswersByItsButtons)
{
    enum class Act { keepBoth, replace, escape, windowGone };
    const struct {
        Act act;
        bool answer;
    } cases[] = {
        {Act::keepBoth, false},
        {Act::replace, true},
        {Act::escape, false},
        {Act::windowGone, false},
    };
    // Each case gets a fresh window, because one of them destroys it.
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.act));
        auto* window = new QWidget;
        window->show();
        // Turns null by itself if the object is destroyed along with its window.
        QPointer<FileDialogs> dialogs = new FileDialogs(window);
        std::optional<bool> answer;
        // The file name contains markup on purpose: shown as rich text, the tags would vanish from
        // the question. The coroutine runs up to its first wait inside this call, so the dialog is
        // already open on the next line.
        fv::startDetached(ask(*dialogs, QStringLiteral("/home/ana/Downloads/<b>plan<i>.txt"), &answer));
        auto* dialog = dialogs->openDialog();
        ASSERT_TRUE(dialog);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Replace <b>plan<i>.txt?"));
        auto* title = dialog->findChild<QLabel*>(QStringLiteral("confirm-replace-title"));
        ASSERT_TRUE(title);
        EXPECT_EQ(title->textFormat(), Qt::PlainText);
        EXPECT_EQ(title->text(), QStringLiteral("Replace <b>plan<i>.txt?"));
        EXPECT_EQ(answer, std::nullopt);
        switch (c.act) {
        case Act::keepBoth:
            dialog->findChild<QPushButton*>(QStringLiteral("keep-both"))->click();
            break;
        case Act::replace:
            dialog->findChild<QPushButton*>(QStringLiteral("replace"))->click();
            break;
        case Act::escape:
            QTest::keyClick(dialog, Qt::Key_Escape);
            break;
        // Destroys the window under an open question. The waiting coroutine must still be resumed,
        // and with false, so a file is never replaced without a click on the button.
        case Act::windowGone:
            delete window;
            // Makes the delete after the switch a no-op for this case.
            window = nullptr;
            break;
        }
        ASSERT_TRUE(fvtest::waitUntil([&] { return answer.has_value(); }, 2000));
        EXPECT_EQ(*answer, c.answer);
        delete window;
    }
}

TEST(FileDialogs, AnswerNothingWithoutAWindow)
{
    auto* window = new QWidget;
    FileDialogs dialogs(nullptr);
    delete window;
    // Without a window nothing can be shown, so each call completes with its empty answer: no
    // files, no location, and no permission to replace.
    EXPECT_EQ(fvtest::await(dialogs.pickFiles()), QStringList());
    EXPECT_EQ(fvtest::await(dialogs.chooseSaveLocation(QStringLiteral("a.txt"))), std::nullopt);
    EXPECT_FALSE(fvtest::await(dialogs.confirmReplace(QStringLiteral("/tmp/a.txt"))));
}

TEST(FileDialogs, TheSaveDialogSuggestsTheNameAndLeavesReplacingToTheQuestion)
{
    QWidget window;
    window.show();
    FileDialogs dialogs(&window);
    // Starts with a text because nullopt is the expected answer; starting empty, the last check
    // would pass even if nothing had been assigned.
    std::optional<QString> chosen = QStringLiteral("<unanswered>");
    bool done = false;
    // The references are stored in the lambda object and not in the coroutine's frame, so the
    // lambda has a name and lives until the end of the test. Calling a temporary would leave them
    // dangling after the first wait.
    auto saving = [&]() -> QCoro::Task<void> {
        auto choosing = dialogs.chooseSaveLocation(QStringLiteral("report.txt"));
        chosen = co_await std::move(choosing);
        done = true;
    };
    fv::startDetached(saving());
    auto* dialog = qobject_cast<QFileDialog*>(dialogs.openDialog());
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    // Turns off Qt's own overwrite question, which would otherwise be asked in addition to
    // confirmReplace().
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
    EXPECT_TRUE(dialog->isModal()); // window-modal, opened without a nested loop
    EXPECT_FALSE(done);
    dialog->reject();
    ASSERT_TRUE(fvtest::waitUntil([&] { return done; }, 2000));
    EXPECT_EQ(chosen, std::nullopt);
}
