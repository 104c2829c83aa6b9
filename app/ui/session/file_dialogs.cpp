/*
 * Asks for files to send, a place to save and a replace decision, each as a coroutine that resumes
 * when its dialog has finished. All three go through shown(), which records the dialog in m_open,
 * opens it and announces it with dialogShown. Picking and saving share m_folder, so the folder
 * used in one is where the other starts.
 */
#include "ui/session/file_dialogs.h"

#include "ui/controls/dialog_result.h"

#include "text/i18n.h"
#include "ui/controls/plain_text.h"

#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <coroutine>

namespace fv {

const QString FileDialogs::replaceText = QStringLiteral(
    "A file with this name already exists there. Keep both saves the new file under a numbered name.");

FileDialogs::FileDialogs(QWidget* window) : QObject(window), m_window(window) {}

FileDialogs::~FileDialogs()
{
    // Deleted at once, so no dialog outlives this object. A pick or save still waiting finds its
    // dialog pointer null and answers as cancelled.
    if (m_open)
        delete m_open.data();
}

QCoro::Task<int> FileDialogs::shown(QDialog* dialog)
{
    m_open = dialog;
    return dialogResult(dialog, [this, dialog] {
        // Window-modal without a nested event loop: the window waits, the application does not.
        dialog->open();
        Q_EMIT dialogShown(dialog);
    });
}

QCoro::Task<QStringList> FileDialogs::pickFiles()
{
    if (!m_window)
        co_return QStringList();
    QPointer<QFileDialog> dialog = new QFileDialog(m_window, trText(QStringLiteral("Send files")));
    // Closing also disposes of the dialog, so its selection is read only while the QPointer still
    // holds it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setDirectory(m_folder.isEmpty() ? QDir::homePath() : m_folder);
    QPointer<FileDialogs> self(this);
    auto answer = shown(dialog);
    const int result = co_await std::move(answer);
    if (!self || !dialog || result != QDialog::Accepted)
        co_return QStringList();
    const QStringList files = dialog->selectedFiles();
    // Picking /data/in/a.txt makes the next dialog start in /data/in. A cancelled dialog leaves
    // the folder as it was.
    if (!files.isEmpty())
        m_folder = QFileInfo(files.front()).absolutePath();
    co_return files;
}

QCoro::Task<std::optional<QString>> FileDialogs::chooseSaveLocation(QString suggestedName)
{
    if (!m_window)
        co_return std::nullopt;
    QPointer<QFileDialog> dialog = new QFileDialog(m_window, trText(QStringLiteral("Save received file")));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // Whether an existing file may be replaced is the replace question's to ask.
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    QString folder = m_folder;
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // The last folder may have been removed since, and the system may name no download folder;
    // both cases end in the home folder.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    dialog->setDirectory(folder);
    dialog->selectFile(suggestedName);
    QPointer<FileDialogs> self(this);
    auto answer = shown(dialog);
    const int result = co_await std::move(answer);
    // The test for an empty selection protects the front() below.
    if (!self || !dialog || result != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        co_return std::nullopt;
    const QString chosen = dialog->selectedFiles().front();
    m_folder = QFileInfo(chosen).absolutePath();
    co_return chosen;
}

QCoro::Task<bool> FileDialogs::confirmReplace(QString path)
{
    if (!m_window)
        co_return false;
    // "/data/in/a.txt" gives "a.txt". Without a slash lastIndexOf() returns -1, so mid(0) keeps
    // the whole string.
    const QString name = path.mid(path.lastIndexOf(u'/') + 1);
    const QString title = trText(QStringLiteral("Replace ")) + name + u'?';
    QPointer<QDialog> dialog = new QDialog(m_window);
    dialog->setObjectName(QStringLiteral("confirm-replace"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    auto* column = new QVBoxLayout(dialog);
    QLabel* heading = plainLabel(dialog, title);
    heading->setObjectName(QStringLiteral("confirm-replace-title"));
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    heading->setWordWrap(true);
    column->addWidget(heading);
    QLabel* text = plainLabel(dialog, trText(replaceText));
    text->setWordWrap(true);
    column->addWidget(text);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* keepBoth = new QPushButton(trText(QStringLiteral("Keep both")), dialog);
    keepBoth->setObjectName(QStringLiteral("keep-both"));
    // Buttons in a dialog are auto-default and take over Enter when focused. Switched off here,
    // Enter stays with Replace.
    keepBoth->setAutoDefault(false);
    auto* replace = new QPushButton(trText(QStringLiteral("Replace")), dialog);
    replace->setObjectName(QStringLiteral("replace"));
    replace->setDefault(true);
    buttons->addWidget(keepBoth);
    buttons->addWidget(replace);
    column->addLayout(buttons);
    // Keep both is the rejection, so Esc and closing the dialog also end in the answer that leaves
    // the existing file alone.
    QObject::connect(keepBoth, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(replace, &QPushButton::clicked, dialog, &QDialog::accept);
    auto answer = shown(dialog);
    const int result = co_await std::move(answer);
    // Neither the dialog nor this object is used after the wait, so no pointer has to be tested as
    // in the two methods above.
    co_return result == QDialog::Accepted;
}

} // namespace fv
