#pragma once
// The session toolbar: the role chip and the session's buttons in a wrapping row and, for the
// controller, one status line under them (a short-lived bar notice, the keyboard hint while
// the remote holds the keyboard, the clipboard status, or how to give the keyboard back to the
// remote) with the quality menu at its end when the host honours it. A button whose action is
// not given is not shown; the Clipboard menu and the sound button belong to every controller.
#include <QFrame>
#include <QPointer>
#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QHBoxLayout;

namespace fv {

class SessionTab;

class ClipboardMenu;
class QualityMenu;
class SoundButton;
class Timer;

struct SessionToolbarActions {
    std::function<void()> chatFiles;         // opens or closes the chat and files panel
    std::function<QString()> chatFilesLabel; // its label; "Chat & files" when not given
    std::function<void()> keyboard;          // the keyboard dialog
    std::function<void()> releaseKeys;       // releases every held key and button on the host
    std::function<void()> minimizeHost;      // asks the host to minimize its Farolivent window
    std::function<void()> fullscreen;        // shows the session in fullscreen
    std::function<void()> screenshot;        // saves the remote picture
    // Whether the Screenshot button is offered now (the user's setting); always when not given.
    std::function<bool()> screenshotsOn;
    // A refusal of the clipboard, sound or quality controls, to show as a notice.
    std::function<void(const QString&)> onFailure;
};

class SessionToolbar : public QFrame {
    Q_OBJECT
public:
    // How long a bar notice stays.
    static constexpr qint64 barNoticeMs = 6000;
    // From this window width on, the Minimize button shows its text.
    static constexpr int minimizeTextWidth = 1440;

    SessionToolbar(SessionTab& tab, SessionToolbarActions actions, QWidget* parent = nullptr);
    ~SessionToolbar() override;

    // The picture is shown at its own pixel size (the Actual size button then offers fitting).
    void setActualSize(bool on);
    // The remote surface holds the keyboard (the keyboard hint may show).
    void setRemoteHasKeyboard(bool on);

    // A notice in the status line for 6 s, optionally with an action link; a new notice
    // replaces the last one and starts the 6 s again.
    void showBarNotice(const QString& text, const QString& actionLabel = {}, std::function<void()> action = {});
    void clearBarNotice();
    QString barNotice() const { return m_noticeText; }

    // Where the keyboard goes when it leaves the remote: the Chat & files button when it is
    // there, else the first enabled button, else the toolbar.
    QWidget* focusTarget();

    void refresh();

Q_SIGNALS:
    void actualSizeToggled();
    // The bar notice appeared, changed or went.
    void barNoticeChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPushButton* addButton(const QString& key, const QString& text, const std::function<void()>& action);
    void setStatus(const QString& key, const QString& text);
    void elideStatus();

    SessionTab& m_tab;
    SessionToolbarActions m_actions;
    QLabel* m_chip = nullptr;
    QPushButton* m_chatFiles = nullptr;
    QPushButton* m_keyboard = nullptr;
    QPushButton* m_releaseKeys = nullptr;
    QPushButton* m_minimize = nullptr;
    QPushButton* m_actualSizeButton = nullptr;
    QPushButton* m_fullscreen = nullptr;
    QPushButton* m_screenshot = nullptr;
    ClipboardMenu* m_clipboard = nullptr;
    SoundButton* m_sound = nullptr;
    QualityMenu* m_quality = nullptr;
    QWidget* m_statusRow = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_noticeLink = nullptr;
    QString m_statusText;
    bool m_actualSize = false;
    bool m_remoteHasKeyboard = false;
    QString m_noticeText;
    QString m_noticeActionLabel;
    std::function<void()> m_onNoticeAction;
    std::unique_ptr<Timer> m_noticeTimer;
};

} // namespace fv
