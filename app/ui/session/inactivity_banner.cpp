/*
 * Turns the session's inactivity deadline into a visible countdown. A one-second timer, a tab
 * change and a click on the button all lead to refresh(), which reads the deadline afresh and
 * either hides the frame or rewrites the text and shows it. No remaining time is stored, so a
 * moved or cleared deadline shows at the next refresh.
 */
#include "ui/session/inactivity_banner.h"

#include "desk/desk.h"
#include "ui/tabs/tab_list.h"
#include "platform/clock.h"
#include "session/session_inactivity.h"
#include "text/i18n.h"
#include "text/protocol_texts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace fv {

InactivityBanner::InactivityBanner(SessionTab& tab, QWidget* parent) : QFrame(parent), m_tab(tab)
{
    setObjectName(QStringLiteral("inactivity-banner"));
    setStyleSheet(QStringLiteral("QFrame#inactivity-banner { border: 1px solid #e0a000; border-radius: 8px; }"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    auto* icon = new QLabel(QStringLiteral("⏱"), this);
    row->addWidget(icon);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("inactivity-countdown"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setAccessibleDescription(QStringLiteral("live"));
    row->addWidget(m_text, 1);
    m_keep = new QPushButton(trText(QStringLiteral("Keep session")), this);
    m_keep->setObjectName(QStringLiteral("keep-session"));
    connect(m_keep, &QPushButton::clicked, this, [this] {
        // Looked up at the click, since the tab may have no session by then.
        if (Session* session = m_tab.session())
            session->inactivity().keepSession();
        refresh();
    });
    row->addWidget(m_keep);

    m_tick = m_tab.desk.deskClock().createTimer(this);
    m_tick->setSingleShot(false);
    connect(m_tick.get(), &Timer::timeout, this, &InactivityBanner::refresh);
    m_tick->start(1000);
    onTabChanged(m_tab, this, [this] { refresh(); });
    refresh();
}

InactivityBanner::~InactivityBanner() = default;

QString InactivityBanner::countdown() const
{
    // isHidden() rather than isVisible(): after show() the text is returned even while a parent is
    // off screen.
    return isHidden() ? QString() : m_text->text();
}

void InactivityBanner::refresh()
{
    const Session* session = m_tab.session();
    const auto endsAt = session ? session->inactivity().inactivityEndsAt() : std::nullopt;
    if (!endsAt) {
        hide();
        return;
    }
    const qint64 left = *endsAt - m_tab.desk.deskClock().nowMs();
    // Rounds up: 1 ms left gives (1 + 999) / 1000 = 1 and 1001 ms gives 2, so 0 appears only once
    // the deadline is reached, and stays 0 after it.
    const int seconds = left > 0 ? int((left + 999) / 1000) : 0;
    m_text->setText(inactivityWarningText(seconds));
    show();
}

} // namespace fv
