#pragma once
// The session page: the remote picture of the shown tab over its session toolbar, and a
// strip above them (the session's status and Stop are on the session banner above the page). It joins the remote
// surface to the toolbar: the keyboard hint follows the surface's focus, Ctrl+Alt+Shift moves
// the keyboard to the toolbar with a notice, and the Actual size button switches the picture.
// The chat and files panel stands beside the picture on a page at least 900 px wide and as a
// sheet over the bottom of a narrower one; "Send files…" in the strip starts a transfer. In
// fullscreen only the picture stays, with the fullscreen view's handle, panel and bubble.
#include "ui/session/session_input.h"
#include "ui/session/session_toolbar.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace fv {

class SessionTab;

class ChatDrafts;
class ChatPanel;
class FilesPanel;
class FullscreenView;
class RemoteSurface;
class Scrim;

class SessionPage : public QWidget {
    Q_OBJECT
public:
    // From this page width on, the chat stands beside the picture.
    static constexpr int sideChatWidth = 900;

    // `tab` must outlive the page. The Release keys button uses `input.releaseKeys` unless
    // `actions` gives its own.
    SessionPage(SessionTab& tab, SessionInput input, SessionToolbarActions actions = {}, QWidget* parent = nullptr);
    ~SessionPage() override;

    RemoteSurface* surface() const { return m_surface; }
    // The strip with the host's word on trusting this device; hidden while there is none.
    QLabel* enrollNotice() const { return m_enrollNotice; }
    SessionToolbar* toolbar() const { return m_toolbar; }
    FilesPanel* filesPanel();
    // The chat and files panel, made on first use with the drafts given by `setChatDrafts`.
    ChatPanel* chatPanel();
    // Where the composer keeps unsent texts across pages; the page's own store when not set.
    void setChatDrafts(ChatDrafts& drafts);

    // The chat and files panel: beside the picture when the page is wide enough, else as a
    // sheet over its bottom. `openChat(true)` closes an open side panel; while the sheet is up
    // it does nothing.
    void openChat(bool toggle = false);
    void setChatOpen(bool open);
    void closeChatSheet();
    bool chatOpen() const { return m_chatOpen; }
    bool chatSheetOpen() const { return m_sheetOpen; }
    // The chat is on screen now (side panel or sheet).
    bool chatVisible() const;
    // Kept for the files' callers: the chat and files panel opens (or closes).
    void showFiles(bool on = true);
    bool filesShown() const { return chatVisible(); }

    // Fullscreen: only the picture with the fullscreen view's controls.
    void setFullscreen(bool on);
    bool fullscreen() const { return m_fullscreen; }
    FullscreenView* fullscreenView() const { return m_fullscreenView; }
    // What the fullscreen panel's buttons do; set before fullscreen is entered.
    void setFullscreenActions(std::function<void()> chat, std::function<void()> keyboard, std::function<void()> exit,
                              std::function<void()> end);
    // "Send files…": the user picks files to send; the files panel shows how they go.
    void sendFiles();

    bool actualSize() const { return m_actualSize; }
    void setActualSize(bool on);
    // After the current events, gives the keyboard to the remote when nothing else needs it.
    void focusRemote();

Q_SIGNALS:
    // Escape or F11 in fullscreen.
    void exitFullscreenRequested();
    void chatVisibleChanged(bool visible);
    // The chat sheet came up or went: the window gives it the room of its bottom area and
    // notice banners while it is up, so that it reaches up to just below the session banner.
    void chatSheetChanged(bool open);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void keyboardBack();
    void placeChat();
    void syncChatVisible();
    void refresh();

    SessionTab& m_tab;
    QPushButton* m_sendFiles = nullptr;
    RemoteSurface* m_surface = nullptr;
    SessionToolbar* m_toolbar = nullptr;
    QPointer<SessionToolbar> m_toolbarGuard;
    QWidget* m_strip = nullptr;
    // What the host said of trusting this device, over the whole width above the page.
    QLabel* m_enrollNotice = nullptr;
    QHBoxLayout* m_body = nullptr;
    ChatPanel* m_chat = nullptr;
    // Dims the picture behind the chat sheet; a click on it closes the sheet.
    Scrim* m_scrim = nullptr;
    std::unique_ptr<ChatDrafts> m_ownDrafts;
    ChatDrafts* m_drafts = nullptr;
    FullscreenView* m_fullscreenView = nullptr;
    bool m_actualSize = false;
    bool m_chatOpen = false;
    bool m_sheetOpen = false;
    bool m_chatShown = false;
    bool m_sheetShown = false;
    bool m_fullscreen = false;
};

} // namespace fv
