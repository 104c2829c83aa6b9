#pragma once
// The session page: the remote picture of the shown client over its session toolbar, and a
// strip above them (the session's status and Stop are on the session banner above the page). It joins the remote
// surface to the toolbar: the keyboard hint follows the surface's focus, Ctrl+Alt+Shift moves
// the keyboard to the toolbar with a notice, and the Actual size button switches the picture.
// Beside the picture the files panel shows the session's file transfers; "Send files…" in the
// strip starts one.
#include "ui/session/session_input.h"
#include "ui/session/session_toolbar.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace fv {

class Desk;
class FilesPanel;
class RemoteSurface;

class SessionPage : public QWidget {
    Q_OBJECT
public:
    // `client` must outlive the page. The Release keys button uses `input.releaseKeys` unless
    // `actions` gives its own.
    SessionPage(Desk& client, SessionInput input, SessionToolbarActions actions = {}, QWidget* parent = nullptr);
    ~SessionPage() override;

    RemoteSurface* surface() const { return m_surface; }
    SessionToolbar* toolbar() const { return m_toolbar; }
    FilesPanel* filesPanel() const { return m_files; }

    // The files panel beside the picture: shown until the user closes it.
    void showFiles(bool on = true);
    bool filesShown() const { return m_filesShown; }
    // "Send files…": the user picks files to send; the files panel shows how they go.
    void sendFiles();

    bool actualSize() const { return m_actualSize; }
    void setActualSize(bool on);
    // After the current events, gives the keyboard to the remote when nothing else needs it.
    void focusRemote();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void keyboardBack();
    void refresh();

    Desk& m_client;
    QPushButton* m_sendFiles = nullptr;
    RemoteSurface* m_surface = nullptr;
    SessionToolbar* m_toolbar = nullptr;
    FilesPanel* m_files = nullptr;
    bool m_actualSize = false;
    bool m_filesShown = false;
};

} // namespace fv
