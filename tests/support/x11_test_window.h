#pragma once
// A test window in a process of its own (the input helper protects the windows of the App's
// process), with the lines it printed. The program takes the window's geometry as its
// arguments "x y width height" and prints "ready <window id>" first (x11_window_events.h).
#include "support/async_test.h"

#include <QProcess>
#include <QRect>
#include <QStringList>

namespace fvtest {

class X11TestWindow {
public:
    // `limitMs` bounds every wait.
    X11TestWindow(const QString& program, const QRect& geometry, int limitMs = 10000) : m_limitMs(limitMs)
    {
        m_process.start(program,
                        {QString::number(geometry.x()), QString::number(geometry.y()),
                         QString::number(geometry.width()), QString::number(geometry.height())});
        m_ready = waitUntil(
            [this] {
                const QStringList seen = lines();
                return !seen.isEmpty() && seen.front().startsWith(QStringLiteral("ready "));
            },
            m_limitMs);
    }
    ~X11TestWindow()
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
    // The text of the key presses that reached the window.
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
