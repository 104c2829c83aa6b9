/*
 * Shows the address book as rows of buttons and runs the dialogs that change it. refresh()
 * compares the book's JSON text with the text last shown, rebuilds the rows only when they differ,
 * then passes the current texts and enabled states to the rows. A click starts a detached
 * coroutine that works on its own copy of the entry, because a rebuild may delete the row while a
 * dialog is still open. After a save or a removal the rows stay as they are until refresh() sees a
 * changed book.
 */
#include "ui/devices/devices_page.h"

#include "desk/desk.h"
#include "platform/async.h"
#include "text/desk_ids.h"
#include "text/i18n.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "ui/controls/themed_icon.h"
#include "ui/controls/dialog_result.h"
#include "ui/controls/flow_layout.h"
#include "ui/controls/plain_text.h"
#include "ui/devices/list_parts.h"
#include "ui/devices/save_desk_dialog.h"
#include "ui/devices/saved_desks.h"
#include "ui/home/connect_to.h"
#include "ui/home/home_shell.h"
#include "ui/shell/page_frame.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace fv {

using Json = nlohmann::ordered_json;

// Builds the layout and keeps a copy of the entry, but leaves the buttons and the status line
// without text. refresh() must follow before the row is of use; it can then set the texts again
// without a new row.
DeviceRow::DeviceRow(const Json& entry, QWidget* parent) : QWidget(parent), m_entry(entry)
{
    const QString publicId = entryText(entry, "publicId");
    setObjectName(QStringLiteral("device-") + publicId);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* head = new QHBoxLayout;
    head->setSpacing(12);
    auto* icon = iconLabel(themedIcon("computer", QStyle::SP_ComputerIcon), 28, this);
    head->addWidget(icon, 0, Qt::AlignTop);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    auto* name = plainLabel(this, entryText(entry, "name"));
    name->setObjectName(QStringLiteral("device-name"));
    name->setWordWrap(true);
    QFont nameFont = name->font();
    nameFont.setPixelSize(16);
    nameFont.setWeight(QFont::DemiBold);
    name->setFont(nameFont);
    names->addWidget(name);
    auto* id = mutedLine(formatDeskId(publicId), 13, this);
    id->setObjectName(QStringLiteral("device-id"));
    names->addWidget(id);
    head->addLayout(names, 1);

    const QString status = entryText(entry, "status");
    // With another status, or none, no status line is made and m_status stays null, which
    // refresh() checks for.
    if (status == QLatin1String("online") || status == QLatin1String("offline")) {
        const bool online = status == QLatin1String("online");
        auto* statusRow = new QWidget(this);
        statusRow->setObjectName(QStringLiteral("entry-status-") + publicId);
        auto* statusLayout = new QHBoxLayout(statusRow);
        statusLayout->setContentsMargins(0, 0, 0, 0);
        statusLayout->setSpacing(6);
        auto* dot = plainLabel(statusRow);
        dot->setObjectName(QStringLiteral("entry-status-dot"));
        dot->setFixedSize(10, 10);
        // A radius of 5, half of the 10-pixel side, makes the square a circle.
        dot->setStyleSheet(
            QStringLiteral("background: %1; border-radius: 5px;").arg(cssColor(online ? green() : muted())));
        statusLayout->addWidget(dot);
        m_status = mutedLine(QString(), 13, statusRow);
        m_status->setObjectName(QStringLiteral("entry-status-text"));
        m_status->setWordWrap(false);
        // The untranslated word is kept as a property, so refresh() translates from it each time
        // and not from text that has already been translated.
        m_status->setProperty("statusText", online ? QStringLiteral("Online") : QStringLiteral("Offline"));
        statusLayout->addWidget(m_status);
        head->addWidget(statusRow, 0, Qt::AlignTop);
    }
    column->addLayout(head);

    auto* buttons = new QWidget(this);
    buttons->setObjectName(QStringLiteral("device-actions"));
    m_actions = new FlowLayout(buttons, 8);
    m_actions->setContentsMargins(0, 0, 0, 0);
    m_connect = pageButton(QStringLiteral("device-connect"), QStringLiteral("text"),
                           themedIcon("go-next", QStyle::SP_ArrowForward), buttons);
    m_connect->setIconSize(QSize(18, 18));
    m_unattended = pageButton(QStringLiteral("device-unattended"), QStringLiteral("text"),
                              themedIcon("dialog-password", QStyle::SP_DialogApplyButton), buttons);
    m_rename = pageButton(QStringLiteral("device-rename"), QStringLiteral("text"),
                          themedIcon("document-edit", QStyle::SP_FileDialogContentsView), buttons);
    m_remove = pageButton(QStringLiteral("device-remove"), QStringLiteral("text"),
                          themedIcon("edit-delete", QStyle::SP_TrashIcon), buttons);
    // Rename and Remove have to come last: addWakeAction() takes these two out and appends them
    // again behind the wake control.
    for (QPushButton* button : {m_connect, m_unattended, m_rename, m_remove})
        m_actions->addWidget(button);
    column->addWidget(buttons);
}

void DeviceRow::addWakeAction(QWidget* action)
{
    // The flow layout has no insert: the buttons after the wake control go to the end again.
    m_actions->removeWidget(m_rename);
    m_actions->removeWidget(m_remove);
    // The control becomes a child of the buttons' widget, so it is laid out with them and deleted
    // with the row.
    action->setParent(m_rename->parentWidget());
    m_actions->addWidget(action);
    m_actions->addWidget(m_rename);
    m_actions->addWidget(m_remove);
    // Tab order follows the order in which widgets joined the window, not the layout. Without
    // these calls the control would be reached after Remove, although it stands before Rename.
    setTabOrder(m_unattended, action);
    setTabOrder(action, m_rename);
}

void DeviceRow::refresh(bool connectEnabled, bool editEnabled)
{
    m_connect->setText(trText(QStringLiteral("Connect")));
    m_unattended->setText(trText(QStringLiteral("Unattended")));
    m_rename->setText(trText(QStringLiteral("Rename")));
    m_remove->setText(trText(QStringLiteral("Remove")));
    const QString name = entryText(m_entry, "name");
    // The visible texts are the same in each row, so the desk's name is added for screen readers,
    // as in "Rename Studio".
    m_rename->setAccessibleName(trText(QStringLiteral("Rename")) + u' ' + name);
    m_remove->setAccessibleName(trText(QStringLiteral("Remove")) + u' ' + name);
    m_connect->setEnabled(connectEnabled);
    m_unattended->setEnabled(connectEnabled);
    m_rename->setEnabled(editEnabled);
    m_remove->setEnabled(editEnabled);
    if (m_status)
        m_status->setText(trText(m_status->property("statusText").toString()));
}

DevicesPage::DevicesPage(Desk& hub, HomeShell& shell, QWidget* parent) : QWidget(parent), m_hub(hub), m_shell(shell)
{
    setObjectName(QStringLiteral("devices-page"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* top = new QHBoxLayout;
    m_saveButton = pageButton(QStringLiteral("save-desk"), QStringLiteral("filled"),
                              themedIcon("list-add", QStyle::SP_FileDialogNewFolder), this);
    top->addWidget(m_saveButton);
    top->addStretch(1);
    column->addLayout(top);
    column->addSpacing(20);

    const EmptyPanel empty = emptyPanel(QStringLiteral("devices"), themedIcon("computer", QStyle::SP_ComputerIcon),
                                        this);
    m_empty = empty.panel;
    m_emptyTitle = empty.title;
    m_emptyLine = empty.line;
    column->addWidget(m_empty);

    m_list = new QVBoxLayout;
    m_list->setSpacing(0);
    column->addLayout(m_list);

    connect(m_saveButton, &QPushButton::clicked, this, [this] { startDetached(saveDialog(std::nullopt)); });
    // m_shownBook is still empty here and a JSON dump never is (an empty book gives "[]"), so this
    // first call always goes through rebuildRows().
    refresh();
}

void DevicesPage::setWakeAction(WakeActionFactory factory)
{
    m_wakeAction = std::move(factory);
    // Forgetting the shown text forces a rebuild in refresh() even if the book is unchanged;
    // otherwise the present rows would keep the controls of the earlier factory.
    m_shownBook.clear();
    refresh();
}

// Replaces all rows with new ones made from the book. The new rows have no button texts yet, so
// this is called only from refresh(), which fills them right after.
void DevicesPage::rebuildRows()
{
    for (DeviceRow* row : std::as_const(m_rows)) {
        // Counts on PageFrame::panel() nesting its content two levels below the panel it returns.
        // If that nesting changes, this has to change too, or the wrong widget is removed.
        QWidget* panel = row->parentWidget()->parentWidget();
        // Deletion waits for the event loop, so the old panel is hidden at once and does not show
        // beside its successor. The delay also lets a button inside the row finish its click
        // signal.
        panel->hide();
        panel->deleteLater();
    }
    m_rows.clear();
    const Json& book = m_hub.lists().addressBook();
    // A book that is not an array gives no rows, and entries that are not objects are skipped, so
    // the page then shows its empty panel.
    if (book.is_array()) {
        for (const Json& entry : book) {
            if (!entry.is_object())
                continue;
            auto* row = new DeviceRow(entry, nullptr);
            // The factory gets the row as parent and may return null, in which case the row keeps
            // its four buttons.
            if (m_wakeAction)
                if (QWidget* wake = m_wakeAction(entry, row))
                    row->addWakeAction(wake);
            // `entry` refers into the hub's book, but the capture copies the object. The click
            // therefore uses the entry this row was built from, even if the book has been replaced
            // since.
            connect(row->connectButton(), &QPushButton::clicked, this,
                    [this, entry] { startDetached(connectTo(m_hub, m_shell, entryText(entry, "publicId"), false)); });
            connect(row->unattendedButton(), &QPushButton::clicked, this,
                    [this, entry] { startDetached(connectTo(m_hub, m_shell, entryText(entry, "publicId"), true)); });
            connect(row->renameButton(), &QPushButton::clicked, this,
                    [this, entry] { startDetached(saveDialog(entry)); });
            connect(row->removeButton(), &QPushButton::clicked, this,
                    [this, entry] { startDetached(removeDesk(entry)); });
            m_list->addWidget(PageFrame::panel(row, this));
            m_rows << row;
        }
    }
}

void DevicesPage::refresh()
{
    const Json& book = m_hub.lists().addressBook();
    std::string shown = book.dump();
    // The whole book is compared, so a desk that goes from online to offline also causes a
    // rebuild. That is needed, as the colour of the dot is set only in the row's constructor.
    if (shown != m_shownBook) {
        m_shownBook = std::move(shown);
        rebuildRows();
    }
    const bool online = m_hub.link().isOnline();
    // Connecting needs the link and neither a session nor a request under way. Saving, renaming
    // and removing need only the link, so they stay enabled during a session.
    const bool connectEnabled = online && !m_hub.session() && !m_hub.isRequesting();
    m_saveButton->setText(trText(QStringLiteral("Save a desk")));
    m_saveButton->setEnabled(online);
    m_emptyTitle->setText(trText(QStringLiteral("No saved desks yet")));
    m_emptyLine->setText(trText(QStringLiteral("Save a desk ID to reconnect more easily.")));
    // Judged by the rows and not by the book, hence after the rebuild: a book holding nothing but
    // skipped entries counts as empty.
    m_empty->setVisible(m_rows.isEmpty());
    for (DeviceRow* row : std::as_const(m_rows))
        row->refresh(connectEnabled, online);
}

// An entry selects updateDevice() with its "id"; no entry selects saveDevice(). The "id" names the
// saved entry, while "publicId" is the desk ID shown in the field.
QCoro::Task<void> DevicesPage::saveDialog(std::optional<Json> entry)
{
    Desk* hub = &m_hub;
    SaveDeskInputs inputs;
    if (entry) {
        const QString id = entryText(*entry, "id");
        // Captures the hub and not the page: the dialog belongs to the window, so it may still
        // call this after the page is gone.
        inputs.save = [hub, id](QString deskId, QString name) {
            return hub->accountState().updateDevice(id, std::move(deskId), std::move(name));
        };
        inputs.entryId = id;
        inputs.name = entryText(*entry, "name");
        inputs.deskId = entryText(*entry, "publicId");
    } else {
        inputs.save = [hub](QString deskId, QString name) {
            return hub->accountState().saveDevice(std::move(deskId), std::move(name));
        };
    }
    inputs.ownId = m_hub.identity().publicId();
    inputs.addressBook = m_hub.lists().addressBook();
    auto* dialog = new SaveDeskDialog(std::move(inputs), window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto closed = dialogResult(dialog, [dialog] { dialog->open(); });
    co_await std::move(closed);
}

// The entry is taken by value so that it lives in the coroutine's frame for as long as the dialog
// is open.
QCoro::Task<void> DevicesPage::removeDesk(Json entry)
{
    QPointer<DevicesPage> self(this);
    auto* dialog = new RemoveDeskDialog(entryText(entry, "name"), formatDeskId(entryText(entry, "publicId")),
                                        m_hub.deskClock(), window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto closed = dialogResult(dialog, [dialog] { dialog->open(); });
    const int answer = co_await std::move(closed);
    // The page may have been deleted during the wait. m_hub and m_shell are its members, so this
    // check must come before they are used.
    if (answer != QDialog::Accepted || !self)
        co_return;
    Desk* hub = &m_hub;
    const QString id = entryText(entry, "id");
    // The action holds only the hub pointer and the id, so it does not depend on the page while
    // the removal runs.
    auto removing = m_shell.run([hub, id] { return hub->accountState().removeDevice(id); });
    co_await std::move(removing);
}

} // namespace fv
