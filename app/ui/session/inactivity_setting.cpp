/*
 * Builds the settings block and keeps its combo box in step with the desk. A user's choice is
 * written to the desk, and the desk's changed signal leads to refresh(), which selects the entry
 * matching the desk's value. The desk holds the setting; the box only mirrors it, also after a
 * failed write.
 */
#include "ui/session/inactivity_setting.h"

#include "desk/desk.h"
#include "platform/errors.h"
#include "text/i18n.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace fv {

namespace {
// Minutes in list order. 0 must stay first, because refresh() falls back to index 0 as Off.
constexpr int kChoices[] = {0, 5, 10, 15, 30, 60};
}

InactivitySetting::InactivitySetting(Desk& hub, std::function<void(const QString&)> report, QWidget* parent)
    : QWidget(parent), m_hub(hub), m_report(std::move(report))
{
    auto* column = new QVBoxLayout(this);
    auto* heading = new QLabel(trText(QStringLiteral("Inactive sessions")), this);
    QFont bold = heading->font();
    bold.setPixelSize(20);
    bold.setBold(true);
    heading->setFont(bold);
    column->addWidget(heading);
    auto* row = new QHBoxLayout;
    auto* text = new QLabel(trText(QStringLiteral("End a session after N minutes without remote activity")), this);
    text->setWordWrap(true);
    row->addWidget(text, 1);
    m_choice = new QComboBox(this);
    m_choice->setObjectName(QStringLiteral("inactivity-setting"));
    for (const int minutes : kChoices)
        m_choice->addItem(minutes == 0 ? trText(QStringLiteral("Off"))
                                       : QString::number(minutes) + QStringLiteral(" minutes"),
                          minutes);
    row->addWidget(m_choice);
    column->addLayout(row);
    auto* note = new QLabel(
        trText(QStringLiteral("Off by default. Activity is remote keyboard and mouse, chat, files and clipboard.")),
        this);
    note->setWordWrap(true);
    note->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(note);

    // activated is emitted for a user's choice but not for setCurrentIndex(), so refresh() never
    // writes back to the desk.
    connect(m_choice, &QComboBox::activated, this, [this](int index) {
        try {
            m_hub.setInactivityMinutes(m_choice->itemData(index).toInt());
        } catch (const ClientError& error) {
            if (m_report)
                m_report(error.text());
            // The box already shows the refused choice, so it is set back to the value the desk
            // holds.
            refresh();
        }
    });
    connect(&m_hub, &Desk::changed, this, &InactivitySetting::refresh);
    refresh();
}

void InactivitySetting::refresh()
{
    // Looks up the minutes stored as item data: 15 gives index 3, while a value not in the list,
    // such as 20, gives -1 and selects the first entry.
    const int index = m_choice->findData(m_hub.inactivityMinutes());
    const QSignalBlocker blocker(m_choice);
    m_choice->setCurrentIndex(index < 0 ? 0 : index);
}

} // namespace fv
