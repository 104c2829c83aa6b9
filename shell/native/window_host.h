#pragma once
// The main window as the window and attention channels drive it.
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace fv {

class WindowHost : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool exists() const = 0;
    virtual void minimize() = 0;
    // Whether the window is minimized as the window manager shows it; none where that cannot
    // be read.
    virtual std::optional<bool> minimized() const { return std::nullopt; }
    // Shows the window if hidden or minimised, raises it and asks for the keyboard focus.
    virtual void present() = 0;
    virtual void setFullScreen(bool on) = 0;
    // The application has the focus (the main window or one of its dialogs).
    virtual bool focused() const = 0;
    // Marks the window as wanting the user's attention; cancelAttention takes that back.
    virtual void requestAttention() = 0;
    virtual void cancelAttention() = 0;

Q_SIGNALS:
    void focusChanged(bool focused);
};

// The real window: Qt for the state changes; on X11 also the ICCCM urgency hint, the EWMH
// demands-attention state and _NET_ACTIVE_WINDOW, which Qt cannot take back or insist on.
class QtWindowHost : public WindowHost {
    Q_OBJECT
public:
    explicit QtWindowHost(QWidget* window, QObject* parent = nullptr);

    bool exists() const override { return !m_window.isNull(); }
    void minimize() override;
    std::optional<bool> minimized() const override;
    void present() override;
    void setFullScreen(bool on) override;
    bool focused() const override;
    void requestAttention() override;
    void cancelAttention() override;

private:
    QPointer<QWidget> m_window;
    bool m_lastFocus = false;
    Qt::WindowStates m_beforeFullScreen = Qt::WindowNoState;
};

} // namespace fv
