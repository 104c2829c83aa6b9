// The Devices and History pages and the missed-request and announcement banners on the
// offscreen platform: the rules behind them, which buttons work when, what the save and remove
// dialogs refuse and when, and what the banners say.
#include "desk/desk.h"
#include "service/api_error.h"
#include "support/async_test.h"
#include "support/desk_state.h"
#include "support/manual_clock.h"
#include "support/memory_preferences.h"
#include "support/memory_secure_store.h"
#include "support/session_builder.h"
#include "text/zone.h"
#include "ui/controls/desk_id_field.h"
#include "ui/controls/flow_layout.h"
#include "ui/devices/devices_page.h"
#include "ui/devices/list_parts.h"
#include "ui/devices/save_desk_dialog.h"
#include "ui/devices/saved_desks.h"
#include "ui/history/history_page.h"
#include "ui/history/history_texts.h"
#include "ui/history/notice_banners.h"
#include "ui/home/home_shell.h"
#include "ui/platform/desktop_browser_opener.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace fv;
using namespace fvtest;

namespace {

// Differs from each ID in `book()`, so a refusal for the desk's own ID cannot be mistaken for one
// about a saved entry.
const QString ownId = QStringLiteral("555666777");

// Four saved desks that cover the irregular shapes too: "Attic" has a status that is neither
// online nor offline, and "Garage" has a number as its `id` and no status at all.
Json book()
{
    return Json::array({Json{{"id", "e1"}, {"name", "Office"}, {"publicId", "123456789"}, {"status", "online"}},
                        Json{{"id", "e2"}, {"name", "Studio"}, {"publicId", "987654321"}, {"status", "offline"}},
                        Json{{"id", "e3"}, {"name", "Attic"}, {"publicId", "111222333"}, {"status", "hidden"}},
                        Json{{"id", 4}, {"name", "Garage"}, {"publicId", "444555666"}}});
}

// The window around the pages: records what it is asked to do.
struct ShellDouble : HomeShell {
    ConnectCard card;
    // Page changes are only recorded here; no real page is switched.
    ShellPage shown = ShellPage::devices;
    QStringList notices;
    ConnectCard& connectCard() override { return card; }
    ShellPage page() const override { return shown; }
    void selectPage(ShellPage page) override { shown = page; }
    // Runs the action to its end and turns an exception into a notice. `action` is taken by value
    // so that it stays in this coroutine's frame: if it holds a lambda that is itself a coroutine,
    // its captures must outlive each suspension.
    QCoro::Task<void> run(std::function<QCoro::Task<void>()> action) override
    {
        try {
            auto task = action();
            co_await std::move(task);
        } catch (...) {
            // The notice is the same user-facing text the other tests compare with, so an empty
            // `notices` means that no action failed.
            notices << userMessage(std::current_exception());
        }
    }
    void snack(const QString&, int) override {}
    void requestStarting() override {}
};

// A hub that never talks to a service, registered as `dev-1` with the desk ID `ownId`.
struct PageDesk {
    ManualClock clock;
    MemoryPreferences prefs;
    MemorySecureStore store;
    // Declared after the clock and the stores its options point to, so it is destroyed before
    // them.
    std::unique_ptr<Desk> hub;
    ShellDouble shell;

    PageDesk()
    {
        DeskOptions options;
        options.live = false;
        options.clock = &clock;
        options.preferences = &prefs;
        options.secrets = &store;
        hub = std::make_unique<Desk>(options);
        registeredAs(*hub, QStringLiteral("dev-1"), ownId);
    }
    // Marks the link as online without any service and then notifies, so that whatever listens to
    // the hub learns of the change.
    void online()
    {
        hub->link().markOnline({}, 0, std::nullopt);
        hub->notifyListeners();
    }
};

// Searches the whole tree below `root` by object name and gives null when nothing matches. The
// tests use that null to check that a widget is absent. Without a type argument it finds any
// widget of that name.
template <typename T = QWidget> T* child(const QWidget* root, const QString& key)
{
    return root->findChild<T*>(key);
}

// Collects the texts of all labels that share one object name, in the order `findChildren` returns
// them, so that a list's rows can be compared in one go.
QStringList texts(const QWidget* root, const QString& key)
{
    QStringList out;
    for (const QLabel* label : root->findChildren<QLabel*>(key))
        out << label->text();
    return out;
}

} // namespace

TEST(SavedDesks, WhatTheSaveDialogRefusesBeforeSending)
{
    const QString invalidName = QStringLiteral("Use one line, without control characters.");
    // `editing` is the id of the entry being changed, or nothing for a new desk. That entry is
    // left out of the duplicate check, which is why "e1" may keep its own ID but may not take the
    // one of "e2". The id is compared as text, so "4" also matches the numeric id of "Garage".
    struct Case {
        const char* what;
        QString name;
        QString deskId;
        std::optional<QString> editing;
        // The name's error comes first, then the ID's; an empty pair means the input is accepted.
        // The two are judged independently, so "both wrong" expects both texts at once.
        SaveDeskErrors errors;
    } cases[] = {
        {"a new desk", QStringLiteral("Kitchen"), QStringLiteral("222 333 444"), std::nullopt, {}},
        {"an ID another entry holds",
         QStringLiteral("Kitchen"),
         QStringLiteral("123 456 789"),
         std::nullopt,
         {std::nullopt, QStringLiteral("Already saved as \"Office\".")}},
        {"the edited entry keeping its ID",
         QStringLiteral("Office 2"),
         QStringLiteral("123456789"),
         QStringLiteral("e1"),
         {}},
        {"the edited entry taking another entry's ID",
         QStringLiteral("Office"),
         QStringLiteral("987654321"),
         QStringLiteral("e1"),
         {std::nullopt, QStringLiteral("Already saved as \"Studio\".")}},
        {"an entry whose id is a number",
         QStringLiteral("Garage"),
         QStringLiteral("444555666"),
         QStringLiteral("4"),
         {}},
        {"this desk's own ID",
         QStringLiteral("Me"),
         ownId,
         std::nullopt,
         {std::nullopt,
          QStringLiteral("That is this desk's own ID. Enter the ID of the desk you want to connect to.")}},
        {"a short ID",
         QStringLiteral("Kitchen"),
         QStringLiteral("12345"),
         std::nullopt,
         {std::nullopt, QStringLiteral("Enter a nine-digit desk ID.")}},
        {"a name of spaces",
         QStringLiteral("   "),
         QStringLiteral("222333444"),
         std::nullopt,
         {QStringLiteral("Enter a name."), std::nullopt}},
        {"a name with a line break",
         QStringLiteral("A\nB"),
         QStringLiteral("222333444"),
         std::nullopt,
         {invalidName, std::nullopt}},
        {"a name with a bidirectional control",
         QStringLiteral("A\u202EB"),
         QStringLiteral("222333444"),
         std::nullopt,
         {invalidName, std::nullopt}},
        {"both wrong",
         QString(),
         QStringLiteral("123456789"),
         std::nullopt,
         {QStringLiteral("Enter a name."), QStringLiteral("Already saved as \"Office\".")}},
    };
    Json entries = book();
    // A list element that is not an object must be passed over. It is there in each case, so
    // neither accepted nor refused input may trip over it.
    entries.push_back("not an entry");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // IDs are compared without their spaces: "123 456 789" counts as the stored "123456789".
        EXPECT_EQ(saveDeskErrors(c.name, c.deskId, ownId, entries, c.editing), c.errors);
    }
}

TEST(SavedDesks, ServiceRefusalsInPlainWords)
{
    // Status and code are the same for both refusals and only the message differs, so the choice
    // of text must rest on the message.
    const auto refusal = [](const QString& message) {
        return std::make_exception_ptr(
            ApiError(400, QStringLiteral("INVALID_REQUEST"), std::nullopt, std::nullopt, std::nullopt, message));
    };
    EXPECT_EQ(saveRefusedText(refusal(QStringLiteral("Request fields are invalid"))),
              QStringLiteral("The service did not accept this name or ID. Use at most 80 characters and a nine-digit "
                             "desk ID."));
    const auto other = refusal(QStringLiteral("The address book is full."));
    // A message without wording of its own falls back to the general user text.
    EXPECT_EQ(saveRefusedText(other), userMessage(other));
}

TEST(HistoryTexts, StateLabelsRolesAndMissedLines)
{
    // Known states have fixed labels, and spaces around them do not matter. An unknown state is
    // made readable: "timed_out_late" loses its underscores and gets a capital, giving "Timed out
    // late". Empty, null and numeric values give no label.
    const struct {
        Json state;
        QString label;
    } states[] = {
        {"ended", QStringLiteral("Ended")},
        {"rejected", QStringLiteral("Declined")},
        {"connected", QStringLiteral("Live")},
        {"accepted", QStringLiteral("Connecting")},
        {" requested ", QStringLiteral("Requested")},
        {"", QString()},
        {nullptr, QString()},
        {5, QString()},
        {"two_words", QStringLiteral("Two words")},
        {"timed_out_late", QStringLiteral("Timed out late")},
    };
    for (const auto& c : states)
        EXPECT_EQ(historyStateLabel(c.state), c.label) << c.state.dump();

    // The role comes from comparing this desk's device ID with both sides of the entry. An ID that
    // matches neither side, or an empty one, has no role.
    const Json entry{{"hostDeviceId", "h"}, {"controllerDeviceId", "c"}};
    EXPECT_EQ(historyRole(entry, QStringLiteral("h")), QStringLiteral("host"));
    EXPECT_EQ(historyRole(entry, QStringLiteral("c")), QStringLiteral("controller"));
    EXPECT_EQ(historyRole(entry, QStringLiteral("x")), QString());
    EXPECT_EQ(historyRole(entry, QString()), QString());

    // One request has a sentence of its own; larger numbers are put into the plural one.
    EXPECT_EQ(missedHeading(1), QStringLiteral("Someone tried to reach this desk while it was offline."));
    EXPECT_EQ(missedHeading(6), QStringLiteral("6 requests reached this desk while it was offline."));

    // The zone stays set beyond this test, so it is fixed here to make the expected times
    // independent of the machine and put back to "auto" at the end.
    setTimeZone(QStringLiteral("UTC"));
    const QDateTime at(QDate(2026, 3, 7), QTime(21, 5), Qt::UTC);
    const struct {
        // The fields are time, controller name, desk ID and whether the request was unattended.
        // With a name, the ID follows in brackets, or "an unknown desk" if there is none. Without
        // a name the grouped ID stands alone, and with neither the line starts with "an unknown
        // desk".
        MissedRequest request;
        QString line;
    } lines[] = {
        {{at, QString(), QString(), false}, QStringLiteral("an unknown desk asked to connect at 3/7/2026, 9:05 PM.")},
        {{at, QStringLiteral("Ana"), QStringLiteral("123456789"), true},
         QStringLiteral("Ana (123 456 789) asked to connect without confirmation (unattended) at 3/7/2026, 9:05 PM.")},
        {{at, QStringLiteral("Ana"), QString(), false},
         QStringLiteral("Ana (an unknown desk) asked to connect at 3/7/2026, 9:05 PM.")},
        {{at, QString(), QStringLiteral("123456789"), false},
         QStringLiteral("123 456 789 asked to connect at 3/7/2026, 9:05 PM.")},
    };
    for (const auto& c : lines)
        EXPECT_EQ(missedLine(c.request), c.line);
    setTimeZone(QStringLiteral("auto"));
}

TEST(ListParts, TextsAreCutAfterTheirLines)
{
    const QFontMetrics metrics(QApplication::font());
    // 200 words make 999 characters after trimming, far more than three lines of 200 pixels can
    // hold.
    const QString longText = QString(QStringLiteral("word ")).repeated(200).trimmed();
    const QString cut = fitLines(longText, metrics, 200, 3);
    EXPECT_TRUE(cut.endsWith(u'…'));
    // The cut text is wrapped again at the same width. The rectangle is 10,000 pixels high so that
    // its own height does not limit the measurement, and the ellipsis has to fit into the three
    // lines as well.
    EXPECT_LE(metrics.boundingRect(QRect(0, 0, 200, 10000), Qt::TextWordWrap, cut).height(), metrics.lineSpacing() * 3);
    // Text that already fits comes back unchanged, without an ellipsis.
    EXPECT_EQ(fitLines(QStringLiteral("short"), metrics, 200, 3), QStringLiteral("short"));
}

TEST(DevicesPage, EmptyAndFilledWithTheStatusOfEachDesk)
{
    // Declared before the page, which works on its hub and shell, so that the page is destroyed
    // first.
    PageDesk desk;
    DevicesPage page(*desk.hub, desk.shell);
    page.resize(900, 700);
    // `isVisible` is true only when the parents are shown too, so the page must be shown before
    // the checks below mean anything.
    page.show();
    EXPECT_TRUE(child(&page, QStringLiteral("devices-empty"))->isVisible());
    EXPECT_EQ(child<QLabel>(&page, QStringLiteral("devices-empty-title"))->text(),
              QStringLiteral("No saved desks yet"));

    // Puts the lists straight into the hub: the address book first, the history second. `refresh`
    // then makes the page read them.
    DeskStateAccess::setLists(*desk.hub, book(), Json::array());
    page.refresh();
    EXPECT_FALSE(child(&page, QStringLiteral("devices-empty"))->isVisible());
    EXPECT_EQ(texts(&page, QStringLiteral("device-name")),
              (QStringList{QStringLiteral("Office"), QStringLiteral("Studio"), QStringLiteral("Attic"),
                           QStringLiteral("Garage")}));
    EXPECT_EQ(texts(&page, QStringLiteral("device-id")).first(), QStringLiteral("123 456 789"));
    // Only "online" and "offline" show a status.
    const struct {
        const char* publicId;
        QString status;
    } statuses[] = {{"123456789", QStringLiteral("Online")},
                    {"987654321", QStringLiteral("Offline")},
                    {"111222333", QString()},
                    {"444555666", QString()}};
    for (const auto& c : statuses) {
        SCOPED_TRACE(c.publicId);
        QWidget* row = child(&page, QStringLiteral("entry-status-") + QLatin1String(c.publicId));
        // The status widget must exist exactly when a text is expected. For "hidden" and for a
        // missing status it is absent altogether, not just empty.
        ASSERT_EQ(row != nullptr, !c.status.isEmpty());
        if (row) {
            EXPECT_EQ(child<QLabel>(row, QStringLiteral("entry-status-text"))->text(), c.status);
        }
    }

    // A wake control goes between "Unattended" and "Rename".
    page.setWakeAction([](const Json& entry, QWidget* parent) -> QWidget* {
        // Returning null means that this row gets no wake control. Only "Office" gets one here.
        if (entry.value("publicId", std::string()) != "123456789")
            return nullptr;
        auto* wake = new QPushButton(QStringLiteral("Wake"), parent);
        wake->setObjectName(QStringLiteral("wake"));
        return wake;
    });
    // No refresh is called after `setWakeAction`, so setting the action has to be enough to bring
    // the control into the rows.
    const DeviceRow* office = page.rows().first();
    QStringList order;
    // The order is read from the layout rather than from the child list, because the layout
    // decides where the buttons appear.
    for (int i = 0; i < office->actions()->count(); ++i)
        order << office->actions()->itemAt(i)->widget()->objectName();
    EXPECT_EQ(order,
              (QStringList{QStringLiteral("device-connect"), QStringLiteral("device-unattended"),
                           QStringLiteral("wake"), QStringLiteral("device-rename"), QStringLiteral("device-remove")}));
    // "Studio" got null from the wake action and keeps the four standard buttons, without a gap
    // for a fifth.
    EXPECT_EQ(page.rows()[1]->actions()->count(), 4);
}

TEST(DevicesPage, ButtonsFollowTheLinkTheSessionAndTheRequest)
{
    struct Case {
        const char* what;
        bool online;
        bool requesting;
        bool session;
        // Buttons are expected in three groups: `save` for the page's own button, `connect` for
        // Connect and Unattended, `edit` for Rename and Remove. Being offline disables all of
        // them, while a request or a session disables only the connecting pair.
        bool save, connect, edit;
    } cases[] = {
        {"offline", false, false, false, false, false, false},
        {"online", true, false, false, true, true, true},
        {"requesting", true, true, false, true, false, true},
        {"in a session", true, false, true, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new desk for each case keeps the link, request and session of one case out of the
        // next.
        PageDesk desk;
        DeskStateAccess::setLists(*desk.hub, book(), Json::array());
        if (c.online)
            desk.online();
        DeskStateAccess::setRequesting(*desk.hub, c.requesting);
        if (c.session)
            enterSession(*desk.hub,
                         Json{{"id", "s1"},
                              {"state", "active"},
                              {"mode", "attended"},
                              {"hostDeviceId", "host"},
                              {"controllerDeviceId", "dev-1"},
                              {"capabilities", Json::array({"screen.view"})},
                              {"permissionEpoch", 1}});
        // The page is built after the state is set and is not refreshed, so its buttons must be
        // right from the start.
        DevicesPage page(*desk.hub, desk.shell);
        page.show();
        EXPECT_EQ(child(&page, QStringLiteral("save-desk"))->isEnabled(), c.save);
        for (const DeviceRow* row : page.rows()) {
            EXPECT_EQ(row->connectButton()->isEnabled(), c.connect);
            EXPECT_EQ(row->unattendedButton()->isEnabled(), c.connect);
            EXPECT_EQ(row->renameButton()->isEnabled(), c.edit);
            EXPECT_EQ(row->removeButton()->isEnabled(), c.edit);
        }
    }
}

TEST(SaveDeskDialog, RefusesBeforeSendingSavesAndShowsTheServicesRefusal)
{
    ManualClock clock;
    // Holds one "ID|name" text per save that was really started. An empty list proves that the
    // dialog refused the input by itself.
    QStringList sent;
    // When set, the save fails with this message. It is read by reference after the sleep, so one
    // save function serves both the successful and the refused case.
    std::optional<QString> refusal;
    SaveDeskInputs inputs;
    // Stands for the service. It notes the call at once and then sleeps on the manual clock, which
    // keeps the dialog in its saving state until the test advances 1000 ms. The parameters are
    // taken by value so that they stay valid across the sleep.
    inputs.save = [&](QString deskId, QString name) -> QCoro::Task<void> {
        sent << deskId + u'|' + name;
        auto waiting = clock.sleep(1000);
        co_await std::move(waiting);
        if (refusal)
            throw ApiError(400, QStringLiteral("INVALID_REQUEST"), std::nullopt, std::nullopt, std::nullopt, *refusal);
    };
    inputs.ownId = ownId;
    inputs.addressBook = book();

    // A new desk under an ID already saved: the error, and nothing sent.
    {
        SaveDeskDialog dialog(inputs);
        dialog.show();
        // The name field has the focus as soon as the dialog is shown, so the user can start
        // typing.
        EXPECT_EQ(dialog.focusWidget(), child(&dialog, QStringLiteral("save-desk-name")));
        QTest::keyClicks(child<QLineEdit>(&dialog, QStringLiteral("save-desk-name")), QStringLiteral("Kitchen"));
        QTest::keyClicks(child<QLineEdit>(&dialog, QStringLiteral("save-desk-id")), QStringLiteral("123456789"));
        // Enter in the ID field submits the dialog, just as the Save button does further down.
        QTest::keyClick(child<QLineEdit>(&dialog, QStringLiteral("save-desk-id")), Qt::Key_Return);
        // The error label exists only while there is an error, so it is checked for null before
        // its text is read.
        ASSERT_NE(child<QLabel>(&dialog, QStringLiteral("save-desk-id-error")), nullptr);
        EXPECT_EQ(child<QLabel>(&dialog, QStringLiteral("save-desk-id-error"))->text(),
                  QStringLiteral("Already saved as \"Office\"."));
        EXPECT_TRUE(sent.isEmpty());
        EXPECT_FALSE(dialog.saving());
        // Typing clears the error.
        QTest::keyClick(child<QLineEdit>(&dialog, QStringLiteral("save-desk-id")), Qt::Key_Backspace);
        EXPECT_EQ(child<QLabel>(&dialog, QStringLiteral("save-desk-id-error")), nullptr);
        // This desk's own ID.
        auto* field = child<DeskIdField>(&dialog, QStringLiteral("save-desk-id"));
        // Eight digits are left after the Backspace. Selecting them makes the typed ID replace
        // them instead of being added to them.
        field->selectAll();
        QTest::keyClicks(field, ownId);
        child<QPushButton>(&dialog, QStringLiteral("save-desk-save"))->click();
        EXPECT_EQ(child<QLabel>(&dialog, QStringLiteral("save-desk-id-error"))->text(),
                  QStringLiteral("That is this desk's own ID. Enter the ID of the desk you want to connect to."));
        EXPECT_TRUE(sent.isEmpty());
    }

    // Editing that same entry without changing its ID saves: "Saving…" until the service answers.
    {
        // Works on a copy, so that `inputs` still describes a new desk for the last block.
        SaveDeskInputs editing = inputs;
        editing.entryId = QStringLiteral("e1");
        editing.name = QStringLiteral("Office");
        editing.deskId = QStringLiteral("123456789");
        SaveDeskDialog dialog(editing);
        dialog.show();
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Edit saved desk"));
        // The field shows the ID in groups of three, while the save further down receives the bare
        // digits.
        EXPECT_EQ(child<QLineEdit>(&dialog, QStringLiteral("save-desk-id"))->text(), QStringLiteral("123 456 789"));
        // End puts the cursor behind "Office", so the typed text is appended. The name becomes
        // "Office 2" with a space after it, which must be gone in what is sent.
        QTest::keyClick(child<QLineEdit>(&dialog, QStringLiteral("save-desk-name")), Qt::Key_End);
        QTest::keyClicks(child<QLineEdit>(&dialog, QStringLiteral("save-desk-name")), QStringLiteral(" 2 "));
        auto* save = child<QPushButton>(&dialog, QStringLiteral("save-desk-save"));
        save->click();
        // The save runs up to its sleep within the click, so the call is recorded without any
        // waiting.
        EXPECT_EQ(sent, QStringList{QStringLiteral("123456789|Office 2")});
        EXPECT_EQ(save->text(), QStringLiteral("Saving…"));
        EXPECT_FALSE(save->isEnabled());
        // Cancel is disabled as well, so the button cannot dismiss the dialog while the answer is
        // still open.
        EXPECT_FALSE(child<QPushButton>(&dialog, QStringLiteral("save-desk-cancel"))->isEnabled());
        // Submitting again while saving sends nothing more.
        dialog.submit();
        EXPECT_EQ(sent.size(), 1);
        // Ends the sleep. The save then returns without an error, and the dialog accepts and
        // closes within this call.
        clock.advance(1000);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_FALSE(dialog.isVisible());
    }

    // A refusal of the service keeps the dialog open with its message and the fields' texts.
    {
        refusal = QStringLiteral("Request fields are invalid");
        // The edit above left its own call in the list.
        sent.clear();
        SaveDeskDialog dialog(inputs);
        dialog.show();
        QTest::keyClicks(child<QLineEdit>(&dialog, QStringLiteral("save-desk-name")), QStringLiteral("Kitchen"));
        QTest::keyClicks(child<QLineEdit>(&dialog, QStringLiteral("save-desk-id")), QStringLiteral("222333444"));
        child<QPushButton>(&dialog, QStringLiteral("save-desk-save"))->click();
        clock.advance(1000);
        EXPECT_EQ(sent, QStringList{QStringLiteral("222333444|Kitchen")});
        EXPECT_TRUE(dialog.isVisible());
        ASSERT_NE(child<QLabel>(&dialog, QStringLiteral("save-desk-error")), nullptr);
        // The message is read from the tooltip, which carries the whole text. It is the plain
        // wording for this known refusal, not the service's own message.
        EXPECT_EQ(child<QLabel>(&dialog, QStringLiteral("save-desk-error"))->toolTip(),
                  QStringLiteral("The service did not accept this name or ID. Use at most 80 characters and a "
                                 "nine-digit desk ID."));
        // Save is back under its normal label, and the name typed before the refusal is kept so
        // the user need not enter it again.
        EXPECT_EQ(child<QPushButton>(&dialog, QStringLiteral("save-desk-save"))->text(), QStringLiteral("Save"));
        EXPECT_EQ(child<QLineEdit>(&dialog, QStringLiteral("save-desk-name"))->text(), QStringLiteral("Kitchen"));
        // Escape cancels.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_FALSE(dialog.isVisible());
    }
}

TEST(RemoveDeskDialog, RemoveDoesNothingInItsFirst600Ms)
{
    ManualClock clock;
    // The dialog measures its delay on the clock it is given, so the test can stop exactly one
    // millisecond before the end.
    RemoveDeskDialog dialog(QStringLiteral("Office"), QStringLiteral("123 456 789"), clock);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Remove Office?"));
    EXPECT_EQ(child<QLabel>(&dialog, QStringLiteral("remove-desk-text"))->text(),
              QStringLiteral("123 456 789 is removed from your saved desks. You can save it again at any time."));
    auto* remove = child<QPushButton>(&dialog, QStringLiteral("remove-desk-confirm"));
    // Tried at 0 ms, and again at 599 ms by mouse and by keyboard. None of these may count, so a
    // click meant for something else cannot remove a desk.
    QTest::mouseClick(remove, Qt::LeftButton);
    clock.advance(599);
    QTest::mouseClick(remove, Qt::LeftButton);
    QTest::keyClick(remove, Qt::Key_Space);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.armed());
    clock.advance(1);
    // The 600th millisecond arms the button, and the same click now accepts the dialog.
    EXPECT_TRUE(dialog.armed());
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    // Without an ID the sentence starts with "This desk" instead of an empty number.
    RemoveDeskDialog unnamed(QStringLiteral("Old"), QString(), clock);
    EXPECT_TRUE(child<QLabel>(&unnamed, QStringLiteral("remove-desk-text"))
                    ->text()
                    .startsWith(QStringLiteral("This desk is removed")));
}

TEST(HistoryEntry, WhatEachEntryShows)
{
    // With UTC set, 21:05:09Z must read as 9:05:09 PM on any machine.
    setTimeZone(QStringLiteral("UTC"));
    // The base entry, with `dev-1` as the controller. From connecting at 21:05:10 to the end at
    // 21:06:40 are 90 s, shown as "1 min 30 s". The time in front is that of creation, one second
    // before connecting.
    const Json controlled{{"hostDeviceId", "h"},
                          {"controllerDeviceId", "dev-1"},
                          {"hostName", "Studio"},
                          {"controllerName", "Laptop"},
                          {"hostPublicId", "123456789"},
                          {"state", "ended"},
                          {"mode", "unattended"},
                          {"reason", "host_ended"},
                          {"endedBy", "host"},
                          {"createdAt", "2026-03-07T21:05:09Z"},
                          {"connectedAt", "2026-03-07T21:05:10Z"},
                          {"endedAt", "2026-03-07T21:06:40Z"}};
    // Gives a copy of the base entry with some fields replaced or added, so each case names only
    // what differs and the base stays as it is.
    const auto with = [&](Json changes) {
        Json entry = controlled;
        entry.update(changes);
        return entry;
    };
    struct Case {
        const char* what;
        Json entry;
        // Whether the entry is given a connect action at all; without one it must not offer the
        // button.
        bool canConnect;
        QString state;
        // Creation time, duration and mode. The failed authentication has both times and still
        // shows no duration. A time that cannot be parsed becomes a dash, and a missing mode reads
        // as "Attended".
        QString meta;
        // Names the other side: the host's ID when this desk was the controller, the controller's
        // when it was the host. An ID without nine digits is shown as it stands, and without a
        // role there is no such line.
        QString peer;
        // The button needs three things together: a connect action, this desk as the controller,
        // and a host ID of nine digits. Each case that expects no button lacks at least one of
        // them.
        bool again;
    } cases[] = {
        {"controlled by this desk", controlled, true, QStringLiteral("Ended"),
         QStringLiteral("3/7/2026, 9:05:09 PM · lasted 1 min 30 s · Unattended"),
         QStringLiteral("Host desk ID 123 456 789"), true},
        {"while connecting is not possible", controlled, false, QStringLiteral("Ended"),
         QStringLiteral("3/7/2026, 9:05:09 PM · lasted 1 min 30 s · Unattended"),
         QStringLiteral("Host desk ID 123 456 789"), false},
        {"hosted by this desk",
         with({{"hostDeviceId", "dev-1"},
               {"controllerDeviceId", "c"},
               {"controllerPublicId", "987654321"},
               {"mode", "attended"}}),
         true, QStringLiteral("Ended"), QStringLiteral("3/7/2026, 9:05:09 PM · lasted 1 min 30 s · Attended"),
         QStringLiteral("Controller desk ID 987 654 321"), false},
        {"a host ID that is not nine digits", with({{"hostPublicId", "12345"}}), true, QStringLiteral("Ended"),
         QStringLiteral("3/7/2026, 9:05:09 PM · lasted 1 min 30 s · Unattended"), QStringLiteral("Host desk ID 12345"),
         false},
        {"a failed authentication", with({{"reason", "authentication_failed"}, {"state", "two_words"}}), true,
         QStringLiteral("Two words"), QStringLiteral("3/7/2026, 9:05:09 PM · Unattended"),
         QStringLiteral("Host desk ID 123 456 789"), true},
        {"no role and no times", Json{{"state", "requested"}, {"createdAt", "yesterday"}}, true,
         QStringLiteral("Requested"), QStringLiteral("— · Attended"), QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QStringList connected;
        HistoryEntry::ConnectAction connect;
        if (c.canConnect)
            connect = [&](const QString& deskId, bool unattended) {
                // Records the ID together with the mode, so that one comparison covers both
                // arguments.
                connected << deskId + (unattended ? QStringLiteral(" unattended") : QString());
            };
        HistoryEntry entry(c.entry, QStringLiteral("dev-1"), connect);
        EXPECT_EQ(child<QLabel>(&entry, QStringLiteral("history-state"))->text(), c.state);
        EXPECT_EQ(child<QLabel>(&entry, QStringLiteral("history-meta"))->text(), c.meta);
        // The label may be missing altogether, which counts as an empty text in the comparison.
        auto* peer = child<QLabel>(&entry, QStringLiteral("history-peer"));
        EXPECT_EQ(peer ? peer->text() : QString(), c.peer);
        auto* again = child<QPushButton>(&entry, QStringLiteral("history-connect-again"));
        ASSERT_EQ(again != nullptr, c.again);
        if (again) {
            again->click();
            // The click passes on the bare ID and the entry's own mode. Both cases that have the
            // button are unattended sessions.
            EXPECT_EQ(connected, QStringList{QStringLiteral("123456789 unattended")});
        }
    }
    HistoryEntry named(controlled, QStringLiteral("dev-1"), {});
    // The controller always stands on the left, whichever side this desk was on.
    EXPECT_EQ(child<QLabel>(&named, QStringLiteral("history-title"))->text(), QStringLiteral("Laptop → Studio"));
    EXPECT_FALSE(child<QLabel>(&named, QStringLiteral("history-reason"))->text().isEmpty());
    HistoryEntry unnamed(Json{{"state", "ended"}}, QStringLiteral("dev-1"), {});
    // Without names the two roles stand in for them.
    EXPECT_EQ(child<QLabel>(&unnamed, QStringLiteral("history-title"))->text(), QStringLiteral("Controller → Host"));
    setTimeZone(QStringLiteral("auto"));
}

TEST(HistoryPage, EmptyThenOneEntryPerMapWithConnectAgainOnlyWhileItCanConnect)
{
    PageDesk desk;
    HistoryPage page(*desk.hub, desk.shell);
    page.show();
    EXPECT_TRUE(child(&page, QStringLiteral("history-empty"))->isVisible());
    EXPECT_EQ(child<QLabel>(&page, QStringLiteral("history-empty-title"))->text(), QStringLiteral("No sessions yet"));

    const Json entry{
        {"hostDeviceId", "h"}, {"controllerDeviceId", "dev-1"}, {"hostPublicId", "123456789"}, {"state", "ended"}};
    // Three elements, of which the text in the middle is not an object. It must be skipped without
    // costing the entry after it, so two entries remain.
    DeskStateAccess::setLists(*desk.hub, Json::array(), Json::array({entry, "not a map", entry}));
    page.refresh();
    EXPECT_FALSE(child(&page, QStringLiteral("history-empty"))->isVisible());
    EXPECT_EQ(page.findChildren<HistoryEntry*>().size(), 2);
    // Offline: no entry offers to connect again.
    EXPECT_EQ(page.findChildren<QPushButton*>(QStringLiteral("history-connect-again")).size(), 0);
    // The entries are the same as before; only the link has changed. After the refresh both of
    // them offer the button.
    desk.online();
    page.refresh();
    QApplication::processEvents();
    EXPECT_EQ(page.findChildren<QPushButton*>(QStringLiteral("history-connect-again")).size(), 2);
}

TEST(MissedBanner, TheLastFiveLinesAndHowManyEarlier)
{
    setTimeZone(QStringLiteral("UTC"));
    // Makes `count` requests one minute apart, oldest first, starting at 21:00. The number fills a
    // single digit of the minutes, so `count` must not exceed ten. The requests have names but no
    // IDs, hence "an unknown desk" in the lines.
    const auto missed = [](int count) {
        Json list = Json::array();
        for (int i = 0; i < count; ++i)
            list.push_back(Json{{"at", QStringLiteral("2026-03-07T21:0%1:00Z").arg(i).toStdString()},
                                {"controllerName", QStringLiteral("Desk %1").arg(i).toStdString()}});
        return list;
    };
    // Five lines are the limit. Of six requests the oldest, "Desk 0", is dropped, so the first
    // line is "Desk 1" and one is counted as earlier. With exactly five all are shown and the line
    // about earlier ones is missing.
    struct Case {
        int count;
        QString heading;
        QString firstLine;
        QString earlier;
    } cases[] = {
        {6, QStringLiteral("6 requests reached this desk while it was offline."),
         QStringLiteral("Desk 1 (an unknown desk) asked to connect at 3/7/2026, 9:01 PM."),
         QStringLiteral("and 1 earlier.")},
        {5, QStringLiteral("5 requests reached this desk while it was offline."),
         QStringLiteral("Desk 0 (an unknown desk) asked to connect at 3/7/2026, 9:00 PM."), QString()},
        {1, QStringLiteral("Someone tried to reach this desk while it was offline."),
         QStringLiteral("Desk 0 (an unknown desk) asked to connect at 3/7/2026, 9:00 PM."), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        PageDesk desk;
        QWidget column;
        // Owned by `column`, which is declared after the desk, so the banner is gone before the
        // hub it refers to.
        auto& banner = *new MissedBanner(*desk.hub, &column);
        column.show();
        EXPECT_FALSE(banner.isVisible());
        DeskStateAccess::setMissed(*desk.hub, missed(c.count));
        // The banner appears without a refresh or a wait. Its labels are read only if it did, so
        // the test stops here otherwise.
        ASSERT_TRUE(banner.isVisible());
        EXPECT_EQ(child<QLabel>(&banner, QStringLiteral("missed-heading"))->text(), c.heading);
        const QStringList lines = texts(&banner, QStringLiteral("missed-line"));
        EXPECT_EQ(lines.size(), std::min(c.count, 5));
        EXPECT_EQ(lines.first(), c.firstLine);
        auto* earlier = child<QLabel>(&banner, QStringLiteral("missed-earlier"));
        EXPECT_EQ(earlier ? earlier->text() : QString(), c.earlier);

        child<QPushButton>(&banner, QStringLiteral("missed-dismiss"))->click();
        // Dismissing empties the hub's list and does not merely hide the banner.
        EXPECT_TRUE(desk.hub->lists().missed().isEmpty());
        EXPECT_FALSE(banner.isVisible());
    }
    setTimeZone(QStringLiteral("auto"));
}

TEST(AnnouncementBanner, EachLevelWithItsLinkAndDismiss)
{
    for (const char* level : {"info", "warning", "maintenance"}) {
        SCOPED_TRACE(level);
        PageDesk desk;
        DesktopBrowserOpener opener;
        QWidget column;
        auto& banner = *new AnnouncementBanner(*desk.hub, opener, {}, &column);
        column.show();
        EXPECT_FALSE(banner.isVisible());
        const QString origin = desk.hub->accountState().webOrigin();
        // The link is built on the desk's own web origin. With an empty origin it would be only
        // "/status", and the check of the link's button would mean little.
        ASSERT_FALSE(origin.isEmpty());
        DeskStateAccess::setAnnouncement(*desk.hub,
                                         Json{{"id", std::string("a-") + level},
                                              {"text", "Maintenance tonight  at 22:00"},
                                              {"level", level},
                                              {"linkUrl", QString(origin + QStringLiteral("/status")).toStdString()}});
        ASSERT_TRUE(banner.isVisible());
        // The level is part of an object name inside the banner, so finding that name shows that
        // the level was taken over.
        EXPECT_NE(child(&banner, QStringLiteral("announcement-") + QLatin1String(level)), nullptr);
        // The two spaces in the announcement's text are reduced to one.
        EXPECT_EQ(child<QLabel>(&banner, QStringLiteral("announcement-text"))->text(),
                  QStringLiteral("Maintenance tonight at 22:00"));
        EXPECT_EQ(child<QPushButton>(&banner, QStringLiteral("announcement-link"))->text(),
                  QStringLiteral("Learn more"));
        child<QAbstractButton>(&banner, QStringLiteral("announcement-dismiss"))->click();
        // The announcement is removed from the hub itself, not just from view.
        EXPECT_FALSE(desk.hub->announcement());
        EXPECT_FALSE(banner.isVisible());
    }
}

TEST(DevicesPage, KeyboardOpensAndCancelsTheDialogs)
{
    PageDesk desk;
    DeskStateAccess::setLists(*desk.hub, book(), Json::array());
    // The page's buttons are disabled while offline, and a disabled button would not react to the
    // keys below.
    desk.online();
    DevicesPage page(*desk.hub, desk.shell);
    page.show();
    // Looks the dialog up anew on each call, because each opening makes a new one and the closed
    // one is deleted. Null means that none is open.
    const auto openDialog = [&] { return page.findChild<SaveDeskDialog*>(QStringLiteral("save-desk-dialog")); };
    // A closed dialog deletes itself later; the test's own loop lets such deletions wait.
    const auto gone = [&](auto find) {
        // Carries out the pending deletions itself on each round and then looks again, until
        // nothing is found.
        return waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !find();
        });
    };

    // Enter on "Save a desk": the dialog with the focus in its name field; Escape closes it.
    auto* save = child<QPushButton>(&page, QStringLiteral("save-desk"));
    QTest::keyClick(save, Qt::Key_Return);
    // Waits for the dialog to be visible, not just created, since the focus and the keys below
    // depend on it.
    ASSERT_TRUE(waitUntil([&] { return openDialog() && openDialog()->isVisible(); }));
    EXPECT_EQ(openDialog()->windowTitle(), QStringLiteral("Save a desk"));
    EXPECT_EQ(openDialog()->focusWidget(), child(openDialog(), QStringLiteral("save-desk-name")));
    QTest::keyClick(openDialog()->focusWidget(), Qt::Key_Escape);
    // The closed dialog must be gone before the next one opens; otherwise the search by name could
    // find the old one.
    ASSERT_TRUE(gone(openDialog));

    // Space on a row's "Rename": the dialog for that entry.
    QTest::keyClick(page.rows()[1]->renameButton(), Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return openDialog() && openDialog()->isVisible(); }));
    EXPECT_EQ(openDialog()->windowTitle(), QStringLiteral("Edit saved desk"));
    EXPECT_EQ(child<QLineEdit>(openDialog(), QStringLiteral("save-desk-name"))->text(), QStringLiteral("Studio"));
    // Closes the dialog as a cancel would, this time without a key.
    openDialog()->reject();
    ASSERT_TRUE(gone(openDialog));

    // Enter on "Remove": the question, which Escape answers with no.
    QTest::keyClick(page.rows()[0]->removeButton(), Qt::Key_Enter);
    RemoveDeskDialog* remove = nullptr;
    // Keeps the pointer it finds for the checks below. It must not be used after the wait for the
    // deletion.
    ASSERT_TRUE(waitUntil([&] { return (remove = page.findChild<RemoveDeskDialog*>()) && remove->isVisible(); }));
    EXPECT_EQ(remove->windowTitle(), QStringLiteral("Remove Office?"));
    QTest::keyClick(remove, Qt::Key_Escape);
    ASSERT_TRUE(gone([&] { return page.findChild<RemoveDeskDialog*>(); }));
    // Cancelling a dialog is not a failure, so nothing may have been reported to the shell.
    EXPECT_TRUE(desk.shell.notices.isEmpty());
}
