/*
 * Builds a one-line message strip with an optional action and close icon, and keeps at most one of
 * them over the bottom edge of a widget. The host dismisses the current bar, creates the next and
 * places it; an event filter on the area repeats the placement on resize. A bar ends through its
 * buttons, its timer or its destruction, and m_closed lets the closed signal out once, whichever
 * comes first.
 */
#include "ui/shell/snack_bar.h"

#include "theme/palette.h"
#include "theme/theme.h"
#include "platform/clock.h"
#include "ui/controls/plain_text.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace fv {

SnackBar::SnackBar(const SnackSpec& spec, Clock& clock, QWidget* parent) : QWidget(parent)
{
    setObjectName(spec.key);
    setAttribute(Qt::WA_StyledBackground, true);
    const ThemeValues theme = appTheme();
    setStyleSheet(QStringLiteral("#%1 { background: %2; border-radius: 4px; } #%1 QLabel { color: %3; }")
                      .arg(spec.key, cssColor(theme.colors->inverseSurface), cssColor(theme.colors->onInverseSurface)));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 6, 8, 6);
    auto* label = new NoticeLabel(this);
    label->setNotice(spec.text);
    m_text = label->notice();
    label->setObjectName(QStringLiteral("snack-text"));
    row->addWidget(label, 1);
    if (spec.action) {
        auto* action = new QPushButton(*spec.action, this);
        action->setObjectName(QStringLiteral("snack-action"));
        action->setProperty("kind", QStringLiteral("text"));
        connect(action, &QPushButton::clicked, this, [this, onAction = spec.onAction] {
            // The action closes the snack bar first: it may well show another one.
            dismiss();
            if (onAction)
                onAction();
        });
        row->addWidget(action);
    }
    if (spec.closeIcon) {
        auto* close = new QToolButton(this);
        close->setObjectName(QStringLiteral("snack-close"));
        close->setText(QStringLiteral("✕"));
        close->setAccessibleName(QStringLiteral("Dismiss"));
        connect(close, &QToolButton::clicked, this, &SnackBar::dismiss);
        row->addWidget(close);
    }
    m_timer = clock.singleShot(
        spec.durationMs, [this] { dismiss(); }, this);
}

SnackBar::~SnackBar()
{
    // A bar deleted without dismiss, for instance along with its parent, still tells its
    // listeners. The flag is set before the signal, so a dismiss called from a slot returns at
    // once.
    if (!m_closed) {
        m_closed = true;
        Q_EMIT closed();
    }
}

void SnackBar::dismiss()
{
    if (m_closed)
        return;
    m_closed = true;
    if (m_timer)
        m_timer->stop();
    hide();
    Q_EMIT closed();
    // Deferred because dismiss can run inside the click of one of the bar's own buttons.
    deleteLater();
}

SnackBarHost::SnackBarHost(QWidget* area, Clock& clock) : QObject(area), m_area(area), m_clock(clock)
{
    area->installEventFilter(this);
}

QPointer<SnackBar> SnackBarHost::show(const SnackSpec& spec)
{
    removeAll();
    if (!m_area)
        return {};
    auto* bar = new SnackBar(spec, m_clock, m_area);
    m_current = bar;
    place();
    bar->show();
    bar->raise();
    return bar;
}

void SnackBarHost::removeAll()
{
    if (m_current)
        m_current->dismiss();
    // The dismissed bar lives on until the event loop deletes it; clearing the pointer keeps
    // place() and current() from reaching it.
    m_current = nullptr;
}

void SnackBarHost::place()
{
    if (!m_current || !m_area)
        return;
    // An area 500 wide gives a bar of 476 at x 12, one of 800 gives 560 at x 120. Under 24 the
    // result is negative, hence the clamp in setGeometry.
    const int width = std::min(m_area->width() - 24, 560);
    const int height = m_current->heightForWidth(width) > 0 ? m_current->heightForWidth(width)
                                                            : m_current->sizeHint().height();
    m_current->setGeometry((m_area->width() - width) / 2, m_area->height() - height - 12, std::max(width, 0), height);
}

bool SnackBarHost::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_area && event->type() == QEvent::Resize)
        place();
    return QObject::eventFilter(watched, event);
}

} // namespace fv
