#pragma once
// The controls of the fullscreen session view, laid over the remote picture of the session
// page: a 200 px tab (the handle) hanging from the top edge, which the user may drag along it;
// the options panel that opens under it on a click or after 200 ms of hover and closes 1500 ms
// after the mouse left both; the bubble under the handle with the hint (4 s after
// entering) or the current status-line notice; and, while the host's inactivity warning is out,
// its countdown with "Keep session" near the bottom edge. The page hides everything else.
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QFrame;
class QWidget;

namespace fv {

class SessionTab;

class Clock;
class Timer;

// Where the handle's centre may stand in a view `width` wide, for a wished `fraction` of the
// width: within margin + 100 .. width − margin − 100, margin = (width − 200) / 4 clamped to
// 0..140; the middle when that range is empty.
double handleCentre(double width, double fraction);

// The place of a child of `child` size under the handle: centred on `centre` at `top`, kept
// 8 px from the side edges, at most the view's width − 16 wide and height − top − 8 high.
QRect belowHandle(QSize view, QSize child, double centre, int top);

struct FullscreenActions {
    std::function<void()> chat;     // leaves fullscreen, then opens the chat
    std::function<void()> keyboard; // the keyboard dialog over the fullscreen view
    std::function<void()> exit;     // leaves fullscreen
    std::function<void()> end;      // ends the session
};

class FullscreenView : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 openDelayMs = 200;
    static constexpr qint64 closeDelayMs = 1500;
    static constexpr qint64 hintMs = 4000;
    static constexpr int handleWidth = 200;
    // The inactivity countdown: at most this wide, this far above the bottom edge.
    static constexpr int inactivityWidth = 520;
    static constexpr int inactivityMargin = 16;

    // The controls are made as children of `host`, over whatever fills it.
    FullscreenView(SessionTab& tab, Clock& clock, FullscreenActions actions, QWidget* host);
    ~FullscreenView() override;

    // Shows or hides the controls; showing them shows the hint for 4 s.
    void setShown(bool on);
    bool shown() const { return m_shown; }

    bool panelOpen() const { return m_panelOpen; }
    bool hintShown() const { return m_hintShown; }
    bool handleHovered() const { return m_hovered; }
    double handleFraction() const { return m_fraction; }
    // The status-line notice, which the bubble and the panel show while it lasts.
    void setNotice(const QString& text);

    void openPanel();
    void closePanel();
    void closePanelSoon();
    void showHint();
    // A horizontal drag of the handle by `dx` pixels.
    void dragHandle(double dx);

    QWidget* handle() const;
    QWidget* panel() const;
    QWidget* bubble() const;
    // The inactivity countdown near the bottom edge; shown only for a controller whose host
    // announced when the session ends for inactivity.
    QWidget* inactivity() const;
    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    void hover(bool inside);

    SessionTab& m_tab;
    Clock& m_clock;
    FullscreenActions m_actions;
    QPointer<QWidget> m_host;
    QPushButton* m_handle = nullptr;
    QLabel* m_bubble = nullptr;
    QFrame* m_panel = nullptr;
    QPushButton* m_ctrlAltDel = nullptr;
    QPushButton* m_keyboard = nullptr;
    QLabel* m_panelStatus = nullptr;
    QWidget* m_inactivity = nullptr;
    bool m_shown = false;
    bool m_panelOpen = false;
    bool m_hovered = false;
    bool m_hintShown = false;
    double m_fraction = 0.5;
    QString m_notice;
    std::unique_ptr<Timer> m_openTimer;
    std::unique_ptr<Timer> m_closeTimer;
    std::unique_ptr<Timer> m_hintTimer;
    std::optional<double> m_dragFrom;
};

} // namespace fv
