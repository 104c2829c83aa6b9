#include "ui/session/remote_surface.h"

#include "desk/desk.h"
#include "ui/tabs/tab_list.h"
#include "text/protocol_texts.h"
#include "media/key_codes.h"
#include "media/video_renderer.h"
#include "ui/remote_key_event.h"
#include "ui/controls/plain_text.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointingDevice>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtMath>
#include <algorithm>

namespace fv {

namespace {

// The frames are BGRx bytes, which a little-endian 0xffRRGGBB word reads as they lie.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "frames are painted as 32-bit RGB words");

// One wheel notch (120 eighths of a degree) is one scroll step of the host's wheel, which
// takes 100 units of delta per step.
constexpr double wheelUnitsPerNotch = 100.0;

// X11 modifier bits of a key event's state.
constexpr quint32 x11ShiftMask = 0x01;
constexpr quint32 x11ControlMask = 0x04;
constexpr quint32 x11AltMask = 0x08;

// The light scrollbars over the black picture: 14 px strips, a thumb at 0.3 opacity, 0.65 while
// hovered and 0.75 while dragged.
const QString scrollbarStyle = QStringLiteral(
    "QScrollArea { background: black; border: none; }"
    "QScrollBar { background: black; border: none; margin: 0; }"
    "QScrollBar:vertical { width: 14px; }"
    "QScrollBar:horizontal { height: 14px; }"
    "QScrollBar::handle { background: rgba(255, 255, 255, 77); border-radius: 4px; margin: 3px; }"
    "QScrollBar::handle:vertical { min-height: 24px; }"
    "QScrollBar::handle:horizontal { min-width: 24px; }"
    "QScrollBar::handle:hover { background: rgba(255, 255, 255, 166); }"
    "QScrollBar::handle:pressed { background: rgba(255, 255, 255, 191); }"
    "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
    "QScrollBar::add-page, QScrollBar::sub-page { background: none; }");

enum Held { heldControl = 1, heldAlt = 2, heldShift = 4 };

// Which of Control, Alt and Shift the key itself is: by its physical key when known, else by
// the logical key (with Shift held, Alt often reads as Meta).
int chordKey(const QKeyEvent& event)
{
    if (const auto code = physicalKeyCode(event.nativeScanCode())) {
        if (*code == QLatin1String("ControlLeft") || *code == QLatin1String("ControlRight"))
            return heldControl;
        if (*code == QLatin1String("AltLeft") || *code == QLatin1String("AltRight"))
            return heldAlt;
        if (*code == QLatin1String("ShiftLeft") || *code == QLatin1String("ShiftRight"))
            return heldShift;
        return 0;
    }
    switch (event.key()) {
    case Qt::Key_Control:
        return heldControl;
    case Qt::Key_Alt:
        return heldAlt;
    case Qt::Key_Shift:
        return heldShift;
    default:
        return 0;
    }
}

// A physical key for the swallowed-key set: its X keycode, else its logical key.
quint64 physicalKey(const QKeyEvent& event)
{
    if (event.nativeScanCode() != 0)
        return event.nativeScanCode();
    return (quint64(1) << 32) | quint32(event.key());
}

bool isMouse(const QMouseEvent& event)
{
    const QPointingDevice* device = event.pointingDevice();
    if (!device)
        return true;
    const auto type = device->type();
    return type == QInputDevice::DeviceType::Mouse || type == QInputDevice::DeviceType::TouchPad
        || type == QInputDevice::DeviceType::Unknown;
}

quintptr pointerId(const QMouseEvent& event)
{
    return quintptr(event.pointingDevice());
}

InputEvent pointerEvent(const char* kind, const std::array<double, 2>& point, int button)
{
    return InputEvent{{"kind", kind}, {"x", point[0]}, {"y", point[1]}, {"button", button}};
}

// A text field (or any other view taking typed text) holds the keyboard.
bool takesText(const QWidget* widget)
{
    return widget->testAttribute(Qt::WA_InputMethodEnabled) && widget->isEnabled();
}

} // namespace

std::optional<int> remoteButton(bool mouse, int buttons)
{
    if (mouse) {
        switch (buttons) {
        case 0x01:
            return 0;
        case 0x04:
            return 1;
        case 0x02:
            return 2;
        default:
            return std::nullopt;
        }
    }
    if (buttons == 0x02)
        return 2;
    if (buttons == 0x04)
        return 1;
    return 0;
}

bool keyboardBackChord(const QKeyEvent& event)
{
    if (event.type() != QEvent::KeyPress || event.isAutoRepeat())
        return false;
    const int own = chordKey(event);
    if (own == 0)
        return false;
    int held = own;
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    const quint32 native = event.nativeModifiers();
    if (modifiers.testFlag(Qt::ControlModifier) || (native & x11ControlMask))
        held |= heldControl;
    if (modifiers.testFlag(Qt::AltModifier) || (native & x11AltMask))
        held |= heldAlt;
    if (modifiers.testFlag(Qt::ShiftModifier) || (native & x11ShiftMask))
        held |= heldShift;
    return held == (heldControl | heldAlt | heldShift);
}

void paintFrame(QPainter& painter, const QRectF& box, const VideoFrame& frame)
{
    if (!frame.isValid() || box.isEmpty()) {
        painter.fillRect(box, Qt::black);
        return;
    }
    const double scale = std::min(box.width() / frame.width, box.height() / frame.height);
    const double width = frame.width * scale;
    const double height = frame.height * scale;
    const QRectF target(box.x() + (box.width() - width) / 2, box.y() + (box.height() - height) / 2, width, height);
    // Only the bands beside the picture are filled; the picture covers the rest.
    if (target.left() > box.left())
        painter.fillRect(QRectF(box.left(), box.top(), target.left() - box.left(), box.height()), Qt::black);
    if (target.right() < box.right())
        painter.fillRect(QRectF(target.right(), box.top(), box.right() - target.right(), box.height()), Qt::black);
    if (target.top() > box.top())
        painter.fillRect(QRectF(target.left(), box.top(), target.width(), target.top() - box.top()), Qt::black);
    if (target.bottom() < box.bottom())
        painter.fillRect(QRectF(target.left(), target.bottom(), target.width(), box.bottom() - target.bottom()),
                         Qt::black);
    // Painted over the frame's own bytes; `frame` keeps them alive until the painting is done.
    const QImage image(reinterpret_cast<const uchar*>(frame.data.constData()), frame.width, frame.height, frame.stride,
                       QImage::Format_RGB32);
    painter.drawImage(target, image);
}

// The picture and pointer listener of a surface.
class RemotePicture : public QWidget {
public:
    explicit RemotePicture(RemoteSurface& surface) : QWidget(nullptr), m_surface(surface)
    {
        setObjectName(QStringLiteral("remote-picture"));
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
        setMouseTracking(true);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        paintFrame(painter, QRectF(rect()), m_surface.m_renderer.frame());
    }
    void mousePressEvent(QMouseEvent* event) override { m_surface.pointerPressed(*event); }
    void mouseMoveEvent(QMouseEvent* event) override { m_surface.pointerMoved(*event); }
    void mouseReleaseEvent(QMouseEvent* event) override { m_surface.pointerReleased(*event); }
    void mouseDoubleClickEvent(QMouseEvent* event) override { m_surface.pointerPressed(*event); }
    void wheelEvent(QWheelEvent* event) override { m_surface.wheelTurned(*event); }

private:
    RemoteSurface& m_surface;
};

RemoteSurface::RemoteSurface(SessionTab& tab, SessionInput input, QWidget* parent)
    : QWidget(parent), m_tab(tab), m_renderer(tab.renderer()), m_input(std::move(input))
{
    setObjectName(QStringLiteral("remote-surface"));
    setFocusPolicy(Qt::StrongFocus);
    // Keys reach the translator as the keyboard sends them; dead keys compose there.
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    black.setColor(QPalette::WindowText, QColor(0xc8, 0xcc, 0xd2));
    setPalette(black);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_authText = new NoticeLabel(this);
    m_authText->setObjectName(QStringLiteral("remote-auth-status"));
    m_waitingText = plainLabel(this, QStringLiteral("Waiting for remote screen…"));
    m_waitingText->setObjectName(QStringLiteral("remote-waiting"));
    for (QLabel* label : {static_cast<QLabel*>(m_authText), m_waitingText}) {
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        layout->addWidget(label);
    }

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setAlignment(Qt::AlignCenter);
    m_scroll->setStyleSheet(scrollbarStyle);
    m_scroll->viewport()->setAutoFillBackground(true);
    m_scroll->viewport()->setPalette(black);
    m_picture = new RemotePicture(*this);
    m_scroll->setWidget(m_picture);
    m_scroll->horizontalScrollBar()->installEventFilter(this);
    m_scroll->verticalScrollBar()->installEventFilter(this);
    layout->addWidget(m_scroll);

    connect(&m_renderer, &VideoRenderer::frameChanged, m_picture, qOverload<>(&QWidget::update));
    connect(&m_renderer, &VideoRenderer::sizeChanged, this, &RemoteSurface::rebuild);
    connect(&m_renderer, &VideoRenderer::sourceChanged, this, &RemoteSurface::rebuild);
    onTabChanged(m_tab, this, [this] { rebuild(); });
    rebuild();
}

RemoteSurface::~RemoteSurface()
{
    // Nothing stays held on the host once the surface goes.
    releaseAll();
}

QWidget* RemoteSurface::picture() const
{
    return m_picture;
}

void RemoteSurface::setActualSize(bool on)
{
    if (on == m_actualSize)
        return;
    m_actualSize = on;
    rebuild();
}

bool RemoteSurface::canControl() const
{
    try {
        return m_tab.canControl();
    } catch (...) {
        // A session map with unreadable capabilities grants nothing.
        return false;
    }
}

void RemoteSurface::send(InputEvent event)
{
    if (m_input.sendInput)
        m_input.sendInput(event);
}

void RemoteSurface::releaseAll()
{
    send(InputEvent{{"kind", "release_all"}});
}

void RemoteSurface::rebuild()
{
    const QSize video = m_renderer.frameSize();
    const bool authenticating = m_tab.session() && m_tab.session()->awaitingAuth();
    const bool source = m_renderer.source() != nullptr;
    if (m_largestVideo.width() < video.width())
        m_largestVideo = video;
    const bool actual = m_actualSize && video.width() > 0 && video.height() > 0 && !authenticating && source;

    m_authText->setNotice(m_tab.controllerAuthMessage().isEmpty() ? QStringLiteral("Authenticating with the host…")
                                                                  : m_tab.controllerAuthMessage());
    m_authText->setVisible(authenticating);
    m_waitingText->setVisible(!authenticating && !source);
    m_scroll->setVisible(!authenticating && source);

    if (actual) {
        const qreal ratio = devicePixelRatioF();
        const QSize box(qCeil(m_largestVideo.width() / ratio), qCeil(m_largestVideo.height() / ratio));
        m_scroll->setObjectName(QStringLiteral("remote-actual-scrollbars"));
        m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        m_scroll->setWidgetResizable(false);
        m_picture->setFixedSize(box);
    } else {
        m_scroll->setObjectName(QStringLiteral("remote-fit"));
        m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_picture->setMinimumSize(0, 0);
        m_picture->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        m_scroll->setWidgetResizable(true);
    }
    m_actualMode = actual;
    m_picture->update();
}

std::optional<std::array<double, 2>> RemoteSurface::mapPoint(const QPointF& position) const
{
    const QSize video = m_renderer.frameSize();
    return videoPoint(position.x(), position.y(), m_picture->width(), m_picture->height(), video.width(),
                      video.height());
}

void RemoteSurface::sendMove(const QPointF& position)
{
    if (const auto point = mapPoint(position))
        send(pointerEvent("pointer_move", *point, 0));
}

void RemoteSurface::pointerPressed(QMouseEvent& event)
{
    setFocus(Qt::MouseFocusReason);
    const quintptr id = pointerId(event);
    // A further button of a pointer already down only changes what is held: a drag.
    if (m_pressedButtons.count(id)) {
        sendMove(event.position());
        return;
    }
    const auto button = remoteButton(isMouse(event), int(event.buttons()));
    if (!button)
        return;
    m_pressedButtons[id] = *button;
    if (const auto point = mapPoint(event.position())) {
        send(pointerEvent("pointer_move", *point, 0));
        send(pointerEvent("pointer_down", *point, *button));
    }
}

void RemoteSurface::pointerMoved(QMouseEvent& event)
{
    sendMove(event.position());
    if (!m_pressedButtons.count(pointerId(event)) && !hasFocus() && canControl())
        focusIfFree();
}

void RemoteSurface::pointerReleased(QMouseEvent& event)
{
    const quintptr id = pointerId(event);
    // Other buttons are still held: the pointer stays down.
    if (event.buttons() != Qt::NoButton) {
        if (m_pressedButtons.count(id))
            sendMove(event.position());
        return;
    }
    const auto recorded = m_pressedButtons.find(id);
    if (recorded == m_pressedButtons.end())
        return;
    const int button = recorded->second;
    m_pressedButtons.erase(recorded);
    InputEvent up{{"kind", "pointer_up"}, {"button", button}};
    if (const auto point = mapPoint(event.position())) {
        up["x"] = (*point)[0];
        up["y"] = (*point)[1];
    }
    send(std::move(up));
}

void RemoteSurface::wheelTurned(QWheelEvent& event)
{
    // Outside the picture, or while only watching, the turn scrolls the view. It is handed to
    // the scroll view directly: a wheel event sent on by Qt does not always reach it.
    if (!mapPoint(event.position()) || !canControl()) {
        QWidget* viewport = m_scroll->viewport();
        QWheelEvent scroll(m_picture->mapTo(viewport, event.position()), event.globalPosition(), event.pixelDelta(),
                           event.angleDelta(), event.buttons(), event.modifiers(), event.phase(), event.inverted(),
                           event.source(), event.pointingDevice());
        QCoreApplication::sendEvent(viewport, &scroll);
        event.setAccepted(scroll.isAccepted());
        return;
    }
    event.accept();
    double dx = 0;
    double dy = 0;
    // Positive deltas scroll towards the bottom and the right, as the host's wheel takes them.
    // (Subtracting from 0.0 keeps a still axis at +0.)
    if (!event.pixelDelta().isNull()) {
        dx = 0.0 - event.pixelDelta().x();
        dy = 0.0 - event.pixelDelta().y();
    } else {
        dx = 0.0 - event.angleDelta().x() * wheelUnitsPerNotch / 120.0;
        dy = 0.0 - event.angleDelta().y() * wheelUnitsPerNotch / 120.0;
    }
    if (dx == 0 && dy == 0)
        return;
    send(InputEvent{{"kind", "wheel"}, {"deltaX", dx}, {"deltaY", dy}});
}

bool RemoteSurface::handleKey(QKeyEvent& event)
{
    if (keyboardBackChord(event)) {
        // The chord's modifiers that already reached the host are lifted.
        m_keyTranslator.reset();
        releaseAll();
        Q_EMIT keyboardBack();
        return true;
    }
    const bool down = event.type() == QEvent::KeyPress;
    const quint64 key = physicalKey(event);
    if (m_fullscreen && down && (event.key() == Qt::Key_Escape || event.key() == Qt::Key_F11)) {
        m_swallowedKeys.insert(key);
        Q_EMIT exitFullscreen();
        return true;
    }
    if (m_swallowedKeys.count(key)) {
        if (!down && !event.isAutoRepeat())
            m_swallowedKeys.erase(key);
        return true;
    }
    if (!canControl())
        return false;
    for (const InputEvent& remote : m_keyTranslator.translate(localKeyEvent(event)))
        send(remote);
    return true;
}

bool RemoteSurface::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride: {
        // While keys go to the host, the window's shortcuts do not take them.
        auto* key = static_cast<QKeyEvent*>(event);
        const bool leaves = m_fullscreen && (key->key() == Qt::Key_Escape || key->key() == Qt::Key_F11);
        if (keyboardBackChord(*key) || leaves || m_swallowedKeys.count(physicalKey(*key)) || canControl()) {
            event->accept();
            return true;
        }
        break;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        // Before QWidget's own handling, so that Tab and Backtab reach the host too.
        auto* key = static_cast<QKeyEvent*>(event);
        if (handleKey(*key)) {
            event->accept();
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::event(event);
}

void RemoteSurface::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    Q_EMIT focusChanged(true);
}

void RemoteSurface::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    m_keyTranslator.reset();
    releaseAll();
    Q_EMIT focusChanged(false);
}

void RemoteSurface::mousePressEvent(QMouseEvent* event)
{
    // A press on the placeholder text still takes the keyboard.
    setFocus(Qt::MouseFocusReason);
    event->accept();
}

void RemoteSurface::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    rebuild();
    if (!m_focusScheduled) {
        m_focusScheduled = true;
        QTimer::singleShot(0, this, &RemoteSurface::focusIfFree);
    }
}

bool RemoteSurface::eventFilter(QObject* watched, QEvent* event)
{
    // A press on a scrollbar takes the keyboard and scrolls; nothing goes to the host.
    if (event->type() == QEvent::MouseButtonPress
        && (watched == m_scroll->horizontalScrollBar() || watched == m_scroll->verticalScrollBar()))
        setFocus(Qt::MouseFocusReason);
    return QWidget::eventFilter(watched, event);
}

void RemoteSurface::focusIfFree()
{
    if (!isVisible() || hasFocus())
        return;
    if (!m_tab.session() || m_tab.pending())
        return;
    // A dialog above the session's window keeps the keyboard.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != window())
        return;
    if (QWidget* active = QApplication::activeWindow(); active && active != window())
        return;
    if (QWidget* focus = QApplication::focusWidget(); focus && focus != this && focus->isVisible() && takesText(focus))
        return;
    setFocus(Qt::OtherFocusReason);
}

} // namespace fv
