#pragma once
// Snack bars: a short line at the bottom of the window with an optional action and close
// icon, closing by itself after its time. The host shows one at a time: a new one removes
// those shown before.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

namespace fv {

class Clock;
class Timer;

struct SnackSpec {
    QString text;
    std::optional<QString> action;  // label of the action button
    std::function<void()> onAction; // the button does nothing without one
    bool closeIcon = true;
    qint64 durationMs = 4000;
    QString key = QStringLiteral("snack-bar");
};

class SnackBar : public QWidget {
    Q_OBJECT
public:
    SnackBar(const SnackSpec& spec, Clock& clock, QWidget* parent);
    ~SnackBar() override;
    QString text() const { return m_text; }
    // Closes the snack bar (once); `closed` follows.
    void dismiss();

Q_SIGNALS:
    void closed();

private:
    QString m_text;
    std::unique_ptr<Timer> m_timer;
    bool m_closed = false;
};

// Lays the shown snack bar over the bottom of its parent widget.
class SnackBarHost : public QObject {
    Q_OBJECT
public:
    SnackBarHost(QWidget* area, Clock& clock);
    // Removes every snack bar shown, shows the new one and returns it.
    QPointer<SnackBar> show(const SnackSpec& spec);
    void removeAll();
    QPointer<SnackBar> current() const { return m_current; }
    // Places the snack bar again after the area changed its size.
    void place();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_area;
    Clock& m_clock;
    QPointer<SnackBar> m_current;
};

} // namespace fv
