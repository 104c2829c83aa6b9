#pragma once
// The file dialogs the desk lends its sessions' file transfer, on the window: picking files to
// send (several at once), choosing where to save a received file (the dialog does not ask about
// replacing: the replace question does), and "Replace {name}?" with "Keep both" and "Replace".
// None of them opens a nested event loop; each answers as if cancelled ("Keep both" for the
// question) once the window is gone.
#include "session/files/file_panels.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

class QDialog;

namespace fv {

class FileDialogs : public QObject, public files::FilePicker, public files::SavePanel, public files::ReplaceQuestion {
    Q_OBJECT
public:
    // The text under the replace question's title.
    static const QString replaceText;

    explicit FileDialogs(QWidget* window);
    ~FileDialogs() override;

    QCoro::Task<QStringList> pickFiles() override;
    QCoro::Task<std::optional<QString>> chooseSaveLocation(QString suggestedName) override;
    QCoro::Task<bool> confirmReplace(QString path) override;

    // The folder the dialogs start in when they have not been used yet (the home folder when
    // left empty).
    void setStartFolder(const QString& folder) { m_folder = folder; }

    // The dialog shown now, if any (tests answer it).
    QDialog* openDialog() const { return m_open; }

Q_SIGNALS:
    // A dialog is on screen.
    void dialogShown(QDialog* dialog);

private:
    QCoro::Task<int> shown(QDialog* dialog);

    QPointer<QWidget> m_window;
    QPointer<QDialog> m_open;
    QString m_folder;
};

} // namespace fv
