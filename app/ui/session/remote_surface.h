#pragma once
// The controller's view of the host's screen: the latest received frame on black, fitted into
// the area or at its own pixel size with scrollbars, and the local mouse, wheel and keyboard
// turned into remote input events. It owns the session's keyboard focus: it takes the focus
// when nothing else needs it, gives it back on Ctrl+Alt+Shift, and releases every held key and
// button on the host whenever it loses the focus or goes away.
#include "media/key_translation.h"
#include "ui/session/session_input.h"

#include <QSize>
#include <QWidget>
#include <array>
#include <map>
#include <optional>
#include <set>

class QKeyEvent;
class QLabel;
class QMouseEvent;
class QPainter;
class QScrollArea;
class QWheelEvent;

namespace fv {

class SessionTab;

class NoticeLabel;
class VideoRenderer;
struct VideoFrame;

// The remote button of a press: 0 primary, 1 middle, 2 secondary; none for a mouse press
// with several buttons held. `buttons` is the held set at the press (0x01 primary,
// 0x02 secondary, 0x04 middle); other pointer kinds (touch, stylus) press the primary button
// unless exactly the secondary or middle one is held.
std::optional<int> remoteButton(bool mouse, int buttons);

// A key-down (not a repeat) of Control, Alt or Shift, on either side, while all three are held,
// this key included.
bool keyboardBackChord(const QKeyEvent& event);

// Paints `frame` scaled into `box` keeping its aspect ratio (centred, nearest-pixel scaling),
// and `box`'s bands beside it in black. The frame's bytes are painted where they lie.
void paintFrame(QPainter& painter, const QRectF& box, const VideoFrame& frame);

class RemoteSurface : public QWidget {
    Q_OBJECT
public:
    // `tab` and `input` must outlive the surface; the renderer is the tab's.
    RemoteSurface(SessionTab& tab, SessionInput input, QWidget* parent = nullptr);
    ~RemoteSurface() override;

    // Show the picture at its own pixel size instead of fitting it.
    void setActualSize(bool on);
    bool actualSize() const { return m_actualSize; }
    // The surface stands in the fullscreen view: Escape and F11 leave it.
    void setFullscreen(bool on) { m_fullscreen = on; }

    // Takes the keyboard focus unless something stands against it: no accepted session, a
    // dialog above the window, or a text field holding the keyboard.
    void focusIfFree();
    bool hasKeyboard() const { return hasFocus(); }

    // Whether actual-size mode is in effect now (it needs a picture and no authentication wait).
    bool showsActualSize() const { return m_actualMode; }
    // The widest frame seen by this surface, with that frame's height.
    QSize largestVideo() const { return m_largestVideo; }
    // The widget that shows the picture and takes the pointer.
    QWidget* picture() const;

Q_SIGNALS:
    // Ctrl+Alt+Shift was pressed: the keyboard goes back to the application.
    void keyboardBack();
    void focusChanged(bool hasFocus);
    // Escape or F11 in fullscreen.
    void exitFullscreen();

protected:
    bool event(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class RemotePicture;

    void rebuild();
    bool canControl() const;
    void send(InputEvent event);
    void releaseAll();
    bool handleKey(QKeyEvent& event);
    std::optional<std::array<double, 2>> mapPoint(const QPointF& position) const;

    void pointerPressed(QMouseEvent& event);
    void pointerMoved(QMouseEvent& event);
    void pointerReleased(QMouseEvent& event);
    void wheelTurned(QWheelEvent& event);
    void sendMove(const QPointF& position);

    SessionTab& m_tab;
    VideoRenderer& m_renderer;
    SessionInput m_input;
    NoticeLabel* m_authText = nullptr;
    QLabel* m_waitingText = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_picture = nullptr;
    bool m_actualSize = false;
    bool m_actualMode = false;
    bool m_fullscreen = false;
    bool m_focusScheduled = false;
    QSize m_largestVideo{0, 0};
    std::map<quintptr, int> m_pressedButtons;
    std::set<quint64> m_swallowedKeys;
    RemoteKeyTranslator m_keyTranslator;
};

} // namespace fv
