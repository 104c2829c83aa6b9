#pragma once
// The test window of x11_event_window_main.cpp in a process of its own (the input helper
// protects the windows of the App's process), with the lines it printed.
#include "support/async_test.h"

#include <QProcess>
#include <QStringList>

namespace fvtest {

class EventWindow {
public:
    // Covers width x height from the top left corner; `limitMs` bounds every wait.
    EventWindow(int width, int height, int limitMs = 10000) : m_limitMs(limitMs)
    {
        m_process.start(QStringLiteral(FV_X11_EVENT_WINDOW),
                        {QStringLiteral("0"), QStringLiteral("0"), QString::number(width), QString::number(height)});
        m_ready = waitUntil([this] {
            const QStringList seen = lines();
            return !seen.isEmpty() && seen.front().startsWith(QStringLiteral("ready "));
        }, m_limitMs);
    }
    ~EventWindow()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }
    bool ready() const { return m_ready; }
    QStringList lines()
    {
        m_output += QString::fromUtf8(m_process.readAllStandardOutput());
        return m_output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    bool saw(const QString& line)
    {
        return waitUntil([&] { return lines().contains(line); }, m_limitMs);
    }
    QString typed()
    {
        QString out;
        for (const auto& line : lines())
            if (line.startsWith(QStringLiteral("key ")))
                out += line.mid(4);
        return out;
    }

private:
    QProcess m_process;
    QString m_output;
    int m_limitMs;
    bool m_ready = false;
};

} // namespace fvtest
