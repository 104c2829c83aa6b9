#pragma once
// A text that counts down to a deadline: rebuilt once a second while the deadline lies ahead,
// then showing its expired text once.
#include <QLabel>
#include <functional>
#include <memory>
#include <optional>

namespace fv {

class Clock;
class Timer;

// The remaining time of a countdown: "0:00", "4:05", "59:59", "1:00:00"; whole seconds
// rounded up, nothing below zero.
QString formatClock(qint64 remainingMs);

class CountdownText : public QLabel {
    Q_OBJECT
public:
    using TextOf = std::function<QString(qint64 remainingMs)>;

    CountdownText(Clock& clock, QWidget* parent = nullptr);
    ~CountdownText() override;

    // Counts to `deadlineMs` (ms since the epoch on the clock); none shows the expired text.
    void setCountdown(std::optional<qint64> deadlineMs, TextOf textOf, QString expiredText = {});
    // Height reserved, in lines of the label's font.
    void setLines(int lines);
    std::optional<qint64> deadline() const { return m_deadline; }
    bool ticking() const;

private:
    void tick();
    void render();

    Clock& m_clock;
    std::optional<qint64> m_deadline;
    TextOf m_textOf;
    QString m_expired;
    std::unique_ptr<Timer> m_timer;
    bool m_started = false;
};

} // namespace fv
