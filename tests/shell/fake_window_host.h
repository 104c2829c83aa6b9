/*
 * Both fakes append short text entries to a list that the test owns, so one shared list shows the
 * order of window and notification effects. reportFocus and click work the other way round: they
 * emit the signals that the code under test listens to. The fakes keep only the list's address, so
 * the list has to outlive them.
 */
#pragma once
// A window host and a notification service that record what the channels ask of them.
#include "native/notifications.h"
#include "native/window_host.h"

#include <QStringList>

namespace fvtest {

class FakeWindowHost : public fv::WindowHost {
public:
    explicit FakeWindowHost(QStringList* log) : m_log(log) {}
    bool exists() const override { return alive; }
    void minimize() override { m_log->append(QStringLiteral("minimize")); }
    void present() override { m_log->append(QStringLiteral("present")); }
    void setFullScreen(bool on) override
    {
        m_log->append(on ? QStringLiteral("fullscreen on") : QStringLiteral("fullscreen off"));
    }
    bool focused() const override { return isFocused; }
    void requestAttention() override { m_log->append(QStringLiteral("attention")); }
    void cancelAttention() override { m_log->append(QStringLiteral("cancel attention")); }
    void reportFocus(bool f)
    {
        // Set before the signal, so that a listener asking focused() gets the new state.
        isFocused = f;
        Q_EMIT focusChanged(f);
    }

    bool alive = true;
    bool isFocused = false;

private:
    QStringList* m_log;
};

class FakeNotifications : public fv::NotificationService {
public:
    explicit FakeNotifications(QStringList* log) : m_log(log) {}
    QCoro::Task<bool> show(QString id, QString title, QString body, QString action) override
    {
        // Logged before the answer, so a refused note leaves an entry too.
        m_log->append(QStringLiteral("show %1|%2|%3|%4").arg(id, title, body, action));
        co_return accept;
    }
    void withdraw(const QString& id) override { m_log->append(QStringLiteral("withdraw ") + id); }
    void click(const QString& id) { Q_EMIT activated(id); }
    bool accept = true;

private:
    QStringList* m_log;
};

} // namespace fvtest
