#pragma once
// Keys and clicks that reach chosen controls of a dialog within the first second after the
// dialog appeared are dropped. A dialog that pops up while the person is typing or clicking
// elsewhere must not take an Enter, a Space or a click that was meant for something else as
// its answer. Escape and Tab pass; only what would press a control is held back.
#include <QObject>
#include <QPointer>
#include <optional>

class QWidget;

namespace fv {

class Clock;

class ArrivalGuard : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 delayMs = 1000;

    // Counts from each time `dialog` is shown; `clock` must outlive the guard.
    ArrivalGuard(QWidget* dialog, Clock& clock);

    // Drops the presses that reach `control` (and its children) too early.
    void guard(QWidget* control);
    // The delay has passed since the dialog was last shown; false while it was never shown.
    // Handlers of guarded controls check it too, so that a press that does not come as an
    // event (an accessibility action, `click()`) is held back as well.
    bool ready() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_dialog;
    Clock& m_clock;
    std::optional<qint64> m_shownAt; // monotonic ms
};

} // namespace fv
