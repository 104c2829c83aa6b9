// The update banner on an offline desk: the stage wording, the download amount, when it takes
// no space, what blocks "Update now", and the failed and by-hand forms.
#include "folder_fixture.h"

#include "desk/desk.h"
#include "platform/async.h"
#include "platform/browser_opener.h"
#include "platform/signal_await.h"
#include "support/async_test.h"
#include "support/desk_state.h"
#include "support/memory_preferences.h"
#include "support/memory_secure_store.h"
#include "support/updater_state.h"
#include "theme/palette.h"
#include "ui/controls/banner.h"
#include "ui/controls/plain_text.h"
#include "ui/shell/update_banner.h"

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

// Puts the update banner and the required-update card on a desk that is not live, then checks the
// widgets they build. Two inputs drive them: hint() stores an offer as the service would send it,
// and SelfUpdaterStateAccess::put sets the updater's stage directly, so nothing is looked up or
// downloaded. Whether an update is blocked comes from the desk's own state, such as a request in
// flight or an open save panel. Widgets are found by object name and looked up again after a state
// change, since the banner may have been rebuilt.
QString s(const char* text)
{
    return QString::fromUtf8(text);
}

// Keeps the URLs in the order they were asked for and reports success, so no browser is started
// and the callers see no error to show.
class RecordingOpener : public fv::BrowserOpener {
public:
    QList<QUrl> opened;
    QCoro::Task<bool> openUrl(QUrl url) override
    {
        opened << url;
        co_return true;
    }
};

// The amount starts with a space because it is appended to the stage's sentence, and it is empty
// when there is nothing to say, so the sentence then stands alone.
TEST(UpdateAmount, PercentAndMegabytes)
{
    // A megabyte is 1048576 bytes: 5242880 gives 5.0, and half of 10485760 gives 50%. Without a
    // total there is no percentage. In the last case 1048575 of 3145728 bytes is 33.3%, shown as
    // 33%, while the megabytes round up to 1.0.
    const struct {
        qint64 received;
        std::optional<qint64> total;
        const char* text;
    } cases[] = {
        {5242880, 10485760, " 50% (5.0 of 10.0 MB)"},
        {5242880, std::nullopt, " 5.0 MB"},
        {0, std::nullopt, ""},
        {0, 10485760, " 0% (0.0 of 10.0 MB)"},
        {10485760, 10485760, " 100% (10.0 of 10.0 MB)"},
        {20, 10, " 100% (0.0 of 0.0 MB)"}, // more than announced stays at 100
        {1048575, 3 * 1048576, " 33% (1.0 of 3.0 MB)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fv::updateAmount(c.received, c.total), s(c.text)) << c.received;
}

// The order of the members is also their lifetime: the banner and the card use the desk, opener
// and error list, so they are declared last and destroyed first.
class Banner : public ::testing::Test {
protected:
    QTemporaryDir dir;
    fv::MemoryPreferences preferences;
    fv::MemorySecureStore secrets;
    RecordingOpener opener;
    // Read by the factory below through `this` each time it makes an updater, so it has to be
    // declared before `updates`. A derived fixture can clear it before the desk is built.
    std::optional<fv::Installation> installation = fv::Installation{fv::UpdatePackage::linuxTarball, std::nullopt,
                                                                    s("/x/farolivent/Farolivent"), std::nullopt};
    // The updater gets no downloader and no signing key. These tests place it in a stage and do
    // not run it, so neither is needed. Its version is the same 1.0.3 that SetUp reports as the
    // client's.
    std::shared_ptr<fv::DeskUpdates> updates = std::make_shared<fv::DeskUpdates>(&preferences, [this] {
        return std::make_unique<fv::SelfUpdater>(installation, dir.filePath(s("cache")), nullptr, std::nullopt,
                                                 s("1.0.3"));
    });
    std::unique_ptr<fv::Desk> desk;
    // Error texts from both the banner and the card end up here, so an empty list means that
    // neither reported one.
    QStringList errors;
    std::unique_ptr<fv::UpdateBanner> banner;
    std::unique_ptr<fv::UpdateRequiredCard> card;

    // The banner and the card are built on the same desk, so one hint reaches both and a test can
    // check that only one of them shows.
    void SetUp() override
    {
        fv::DeskOptions options;
        options.live = false;
        options.preferences = &preferences;
        options.secrets = &secrets;
        options.updates = updates;
        options.clientInfo = fv::ClientInfo{s("1.0.3"), s("linux"), s("x64")};
        desk = std::make_unique<fv::Desk>(std::move(options));
        banner = std::make_unique<fv::UpdateBanner>(*desk, opener, [this](const QString& text) { errors << text; });
        card = std::make_unique<fv::UpdateRequiredCard>(*desk, opener, [this](const QString& text) { errors << text; });
    }

    // Stores `update` under the desk's own endpoint key and then notifies the listeners, so that
    // both widgets read the new offer before the test looks at them.
    void hint(Json update)
    {
        updates->setUpdate(update, desk->endpointKey(), s("https://app.farolivent.test"));
        desk->notifyListeners();
    }

    // Null both when the banner takes no space and when it has no child of that type and name, so
    // a test that expects a banner checks the pointer before using it.
    template <typename W> W* find(const char* key) const
    {
        return banner->banner() ? banner->banner()->findChild<W*>(s(key)) : nullptr;
    }
    // Empty when there is no banner or its label is not a NoticeLabel; the cast of a null pointer
    // is null as well.
    QString text() const
    {
        // The whole text, before a word too wide for the test's small banner was elided.
        auto* label = dynamic_cast<fv::NoticeLabel*>(find<QLabel>("update-banner-text"));
        return label ? label->notice() : QString();
    }
};

TEST_F(Banner, TakesNoSpaceWithoutAnOfferAndAfterLater)
{
    // No hint has arrived yet, so the outer widget is hidden and has no inner banner.
    EXPECT_EQ(banner->banner(), nullptr);
    EXPECT_TRUE(banner->isHidden());

    hint(Json{{"latestVersion", "1.0.4"}});
    ASSERT_NE(banner->banner(), nullptr);
    EXPECT_EQ(text(), s("Farolivent 1.0.4 is available"));
    auto* now = find<QPushButton>("update-banner-now");
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->text(), s("Update now"));
    EXPECT_TRUE(now->isEnabled());

    auto* later = find<QAbstractButton>("update-banner-dismiss");
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(later->text(), s("Later"));
    later->click();
    // The click may take effect through the event loop, so the test waits for the banner to go
    // before it reads the preference.
    ASSERT_TRUE(fvtest::waitUntil([&] { return banner->banner() == nullptr; }));
    // Later stores the version it refused and not a plain yes or no. That is why 1.0.5 is offered
    // again below although 1.0.4 was dismissed.
    EXPECT_EQ(preferences.getString(s("updateDismissed")), s("1.0.4"));

    // A newer version is offered again; a required update hides the banner for the card.
    hint(Json{{"latestVersion", "1.0.5"}});
    EXPECT_EQ(text(), s("Farolivent 1.0.5 is available"));
    hint(Json{{"latestVersion", "1.0.5"}, {"required", true}});
    EXPECT_EQ(banner->banner(), nullptr);
}

TEST_F(Banner, ARequestInFlightBlocksUpdateNow)
{
    hint(Json{{"latestVersion", "1.0.4"}});
    // Setting the flag is followed by an explicit notification, so that the banner already on
    // screen is brought up to date.
    fv::DeskStateAccess::setRequesting(*desk, true);
    desk->notifyListeners();
    auto* now = find<QPushButton>("update-banner-now");
    ASSERT_NE(now, nullptr);
    EXPECT_FALSE(now->isEnabled());
    // The reason appears twice, as the disabled button's tooltip and as a visible line in the
    // banner, and the two must agree.
    EXPECT_EQ(now->toolTip(), s("Update now is available once the request is answered."));
    auto* line = find<QLabel>("update-banner-blocked-reason");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), s("Update now is available once the request is answered."));
}

TEST_F(Banner, AFailedInstallOffersTryAgainAndTheDownloadPage)
{
    hint(Json{{"latestVersion", "1.0.4"}, {"downloadUrl", "https://app.farolivent.test/downloads/1.0.4"}});
    // Puts the updater straight into its failed state with the message for an installer that did
    // not finish, without running one.
    desk->updater().startedAfterFailedInstall();
    EXPECT_EQ(text(),
              s("The update was not installed: the installer was cancelled or failed. This version of "
                "Farolivent is still installed."));
    auto* again = find<QPushButton>("update-banner-now");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->text(), s("Try again"));
    auto* page = find<QPushButton>("update-banner-download");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->text(), s("Open download page"));
    page->click();
    ASSERT_TRUE(fvtest::waitUntil([&] { return !opener.opened.isEmpty(); }));
    // The page opened is the offer's own downloadUrl, passed on unchanged.
    EXPECT_EQ(opener.opened.first(), QUrl(s("https://app.farolivent.test/downloads/1.0.4")));
    EXPECT_EQ(find<QProgressBar>("update-banner-progress"), nullptr);
}

// Each stage of the updater as the banner words it: the text, the buttons by key (with their
// labels and whether they are enabled), the Later control, the progress bar and the blocked line.
TEST_F(Banner, FollowsTheUpdaterThroughItsStages)
{
    using State = fv::SelfUpdaterStateAccess::State;
    using fv::UpdatePackage;
    using fv::UpdateStage;
    // Lies where a download of 1.0.4 would be kept in the updater's cache. The test never writes
    // the file; the path alone matters to the wording and to "Show in folder".
    const QString kept = dir.filePath(s("cache/1.0.4/farolivent_1.0.4_amd64.deb"));
    const QString blockedText = s("Update now is available once the request is answered.");
    const QString handedOver = fv::debHandedOverText(s("1.0.4"), kept);
    const struct {
        const char* what;
        // The initialisers below fill it by position: stage, version, bytes received, total,
        // package kind, kept file, message and whether the file is held. Members left out keep
        // their defaults.
        State state;
        // Whether a request is in flight, which is not the same as showing the blocked line. While
        // downloading or installed there is no update button to block, so the line stays away even
        // though this is true.
        bool blocked;
        QString text;
        QStringList buttons; // key=label, "!" after the label when disabled
        bool later;
        std::optional<int> progress; // the bar's maximum (0: indeterminate); none: no bar
        bool blockedLine;
    } cases[] = {
        {"looking up, before a version is known",
         {UpdateStage::checking},
         false,
         s("Looking up Farolivent 1.0.4…"),
         {s("update-banner-cancel=Cancel")},
         false,
         0,
         false},
        {"half of a known size, while a request blocks",
         {UpdateStage::downloading, s("1.0.4"), 5242880, 10485760, UpdatePackage::linuxTarball},
         true,
         s("Downloading Farolivent 1.0.4… 50% (5.0 of 10.0 MB)"),
         {s("update-banner-cancel=Cancel")},
         false,
         1000,
         false},
        {"without a Content-Length",
         {UpdateStage::downloading, s("1.0.4"), 5242880},
         false,
         s("Downloading Farolivent 1.0.4… 5.0 MB"),
         {s("update-banner-cancel=Cancel")},
         false,
         0,
         false},
        {"verifying",
         {UpdateStage::verifying, s("1.0.4")},
         false,
         s("Verifying Farolivent 1.0.4…"),
         {},
         false,
         0,
         false},
        {"a verified tarball",
         {UpdateStage::ready, s("1.0.4"), 0, {}, UpdatePackage::linuxTarball},
         false,
         s("Farolivent 1.0.4 is downloaded and verified."),
         {s("update-banner-now=Install and restart")},
         true,
         std::nullopt,
         false},
        {"a verified tarball held by a request",
         {UpdateStage::ready, s("1.0.4"), 0, {}, UpdatePackage::linuxTarball, {}, {}, true},
         true,
         s("Farolivent 1.0.4 is downloaded and verified."),
         {s("update-banner-now=Install and restart!")},
         true,
         std::nullopt,
         true},
        {"installing a package",
         {UpdateStage::installing, s("1.0.4"), 0, {}, UpdatePackage::linuxDeb},
         false,
         s("Installing Farolivent 1.0.4: enter your password when the system asks…"),
         {},
         false,
         0,
         false},
        {"installing a tarball",
         {UpdateStage::installing, s("1.0.4"), 0, {}, UpdatePackage::linuxTarball},
         false,
         s("Installing Farolivent 1.0.4…"),
         {},
         false,
         0,
         false},
        {"restarting",
         {UpdateStage::restarting, s("1.0.4")},
         false,
         s("Restarting Farolivent…"),
         {},
         false,
         std::nullopt,
         false},
        {"installed while a request waits",
         {UpdateStage::installed,
          s("1.0.4"),
          0,
          {},
          UpdatePackage::linuxTarball,
          {},
          fv::updateInstalledText(s("1.0.4"))},
         true,
         s("Farolivent 1.0.4 is installed. It restarts by itself once the session or request is over."),
         {},
         false,
         std::nullopt,
         false},
        {"a package handed to the desktop's installer",
         {UpdateStage::handedOver, s("1.0.4"), 0, {}, UpdatePackage::linuxDeb, kept, handedOver},
         false,
         handedOver,
         {s("update-banner-now=Update now"), s("update-banner-show=Show in folder"),
          s("update-banner-download=Open download page")},
         true,
         std::nullopt,
         false},
        {"failed while a request waits",
         {UpdateStage::failed, s("1.0.4"), 0, {}, UpdatePackage::linuxTarball, {}, s("The update stopped: gone.")},
         true,
         s("The update stopped: gone."),
         {s("update-banner-now=Try again!"), s("update-banner-download=Open download page")},
         true,
         std::nullopt,
         true},
    };
    // The offer supplies the version for the first case, whose state has none: the banner still
    // says that it looks up Farolivent 1.0.4.
    hint(Json{{"latestVersion", "1.0.4"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set before the updater's state, because put() is what refreshes the banner here. In the
        // other order the banner would be drawn with the previous case's flag.
        fv::DeskStateAccess::setRequesting(*desk, c.blocked);
        fv::SelfUpdaterStateAccess::put(desk->updater(), c.state);
        ASSERT_NE(banner->banner(), nullptr);
        EXPECT_EQ(text(), c.text);

        QStringList buttons;
        for (auto* button : banner->banner()->findChildren<QPushButton*>()) {
            // The Later control is a push button too, but it has its own expectation below and
            // would otherwise turn up in the list of actions.
            if (button->objectName() == u"update-banner-dismiss")
                continue;
            // Builds the table's notation, for example "update-banner-now=Install and restart!"
            // for a disabled button.
            buttons << button->objectName() + u'=' + button->text() + (button->isEnabled() ? u"" : u"!");
            if (!button->isEnabled()) {
                EXPECT_EQ(button->toolTip(), blockedText);
            }
        }
        // Both lists are sorted, so the order in which Qt returns the children does not matter.
        buttons.sort();
        QStringList expected = c.buttons;
        expected.sort();
        EXPECT_EQ(buttons, expected);
        auto* later = find<QPushButton>("update-banner-dismiss");
        EXPECT_EQ(later != nullptr, c.later);
        if (later) {
            EXPECT_EQ(later->text(), s("Later"));
        }

        auto* bar = find<QProgressBar>("update-banner-progress");
        // Compares the maximum, or none without a bar, so a missing bar and an indeterminate one
        // with maximum 0 count as different results.
        EXPECT_EQ(bar ? std::optional<int>(bar->maximum()) : std::nullopt, c.progress);
        if (bar && c.progress == 1000) {
            // The bar counts in thousandths: 5242880 of 10485760 bytes is half, so 500 of 1000.
            EXPECT_EQ(bar->value(), 500);
        }
        auto* line = find<QLabel>("update-banner-blocked-reason");
        EXPECT_EQ(line != nullptr, c.blockedLine);
        if (line) {
            EXPECT_EQ(line->text(), blockedText);
        }
    }

    // "Show in folder" opens the folder that holds the verified package.
    fv::DeskStateAccess::setRequesting(*desk, false);
    // The table ended in the failed stage, which has no "Show in folder" button, so the
    // handed-over state is put back first, this time with no request in flight.
    fv::SelfUpdaterStateAccess::put(
        desk->updater(), {UpdateStage::handedOver, s("1.0.4"), 0, {}, UpdatePackage::linuxDeb, kept, handedOver});
    auto* show = find<QPushButton>("update-banner-show");
    ASSERT_NE(show, nullptr);
    show->click();
    ASSERT_TRUE(fvtest::waitUntil([&] { return !opener.opened.isEmpty(); }));
    // The URL is the parent of `kept`, not the file itself. The whole list is compared, so this
    // also shows that nothing was opened while the table ran.
    EXPECT_EQ(opener.opened, (QList<QUrl>{QUrl::fromLocalFile(dir.filePath(s("cache/1.0.4")))}));
    EXPECT_TRUE(errors.isEmpty());
}

// The card while an update is required: its buttons are filled, its status line is muted while a
// download runs, with the progress bar under it.
TEST_F(Banner, TheRequiredCardFollowsADownload)
{
    hint(Json{{"latestVersion", "1.0.5"}, {"minimumVersion", "1.0.4"}, {"required", true}});
    // Set during the download to show that it blocks neither the download nor Cancel. The flag
    // stays on for the idle state at the end, where it does block.
    fv::DeskStateAccess::setRequesting(*desk, true);
    fv::SelfUpdaterStateAccess::put(
        desk->updater(),
        {fv::UpdateStage::downloading, s("1.0.5"), 5242880, 10485760, fv::UpdatePackage::linuxTarball});
    // A required update belongs to the card in the updater's later stages as well, so the banner
    // stays away while the download runs.
    EXPECT_EQ(banner->banner(), nullptr);
    auto* status = card->findChild<QLabel*>(s("update-status"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), s("Downloading Farolivent 1.0.5… 50% (5.0 of 10.0 MB)"));
    // The colour is looked for in the style sheet as "#rrggbb", the form that QColor::name()
    // gives. A failure uses the warning colour in its place.
    EXPECT_TRUE(status->styleSheet().contains(QColor::fromRgba(fv::muted()).name()));
    auto* cancel = card->findChild<QPushButton*>(s("update-cancel"));
    ASSERT_NE(cancel, nullptr);
    EXPECT_TRUE(cancel->isEnabled());
    auto* bar = card->findChild<QProgressBar*>(s("update-progress"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->value(), 500);
    EXPECT_EQ(card->findChild<QLabel*>(s("update-blocked-reason")), nullptr);

    // Back at idle with the request still in flight, the card offers "Update now" again, disabled
    // and with the reason beside it.
    fv::SelfUpdaterStateAccess::put(desk->updater(), {fv::UpdateStage::idle});
    auto* now = card->findChild<QPushButton*>(s("update-now"));
    ASSERT_NE(now, nullptr);
    EXPECT_FALSE(now->isEnabled());
    ASSERT_NE(card->findChild<QLabel*>(s("update-blocked-reason")), nullptr);
}

// A save panel that answers "cancelled" once its gate fires.
class GatedPanel : public fv::files::SavePanel {
public:
    // The test that owns the panel starts it, and only after chooseSaveLocation has been called: a
    // timeout before that would be missed and the panel would never answer.
    QTimer gate;
    GatedPanel() { gate.setSingleShot(true); }
    // Stays suspended until the gate's timeout, which keeps the panel open for as long as a test
    // needs, then answers with no location, as for a cancelled dialog.
    QCoro::Task<std::optional<QString>> chooseSaveLocation(QString) override
    {
        auto opened = fv::nextSignal(&gate, &QTimer::timeout);
        co_await std::move(opened);
        co_return std::nullopt;
    }
};

TEST_F(Banner, AnOpenSavePanelForAReceivedFileBlocksUpdateNow)
{
    hint(Json{{"latestVersion", "1.0.4"}});
    GatedPanel panel;
    // The desk now holds a pointer to a local object, so the test takes it back at the end, before
    // `panel` goes out of scope.
    desk->deskFiles().setDialogs(nullptr, &panel, nullptr);
    bool answered = false;
    // The panel is asked through deskFiles(), because GatedPanel itself tells the desk nothing
    // about being open. The lambda has no captures, since its coroutine outlives the lambda
    // object.
    fv::startDetached([](fv::files::SavePanel* save, bool* done) -> QCoro::Task<void> {
        auto choosing = save->chooseSaveLocation(s("notes.txt"));
        co_await std::move(choosing);
        *done = true;
    }(desk->deskFiles().savePanel(), &answered));

    auto* now = find<QPushButton>("update-banner-now");
    ASSERT_NE(now, nullptr);
    EXPECT_FALSE(now->isEnabled());
    EXPECT_EQ(now->toolTip(), s("Update now is available once the received file is saved."));

    // A zero delay fires on the next pass of the event loop, which waitUntil below keeps running.
    panel.gate.start(0);
    ASSERT_TRUE(fvtest::waitUntil([&] { return answered; }));
    // Looked up again, because closing the panel may have replaced the banner and its buttons. A
    // cancelled save lifts the block just as a finished one would be expected to end the wait.
    now = find<QPushButton>("update-banner-now");
    ASSERT_NE(now, nullptr);
    EXPECT_TRUE(now->isEnabled());
    desk->deskFiles().setDialogs(nullptr, nullptr, nullptr);
}

// A copy with no known installation, which the updater cannot replace. It is cleared before
// Banner::SetUp, so the desk is built without one.
class ByHand : public Banner {
protected:
    void SetUp() override
    {
        installation.reset();
        Banner::SetUp();
    }
};

// The tarball installation can be updated in place, so the switch is shown. It starts unchecked,
// and one click changes both the desk's setting and the stored preference.
TEST_F(Banner, TheAutomaticUpdateSwitchIsWordedForTheInstallationAndStored)
{
    fv::AutoUpdateSwitch toggle(*desk);
    auto* box = toggle.findChild<QCheckBox*>(s("auto-update-switch"));
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(toggle.isHidden());
    EXPECT_EQ(box->text(), s("Install updates automatically"));
    EXPECT_FALSE(box->isChecked());
    box->click();
    EXPECT_TRUE(desk->autoInstallUpdates());
    EXPECT_EQ(preferences.getBool(s("autoInstallUpdates")), true);
}

// Without an installation the automatic switch is hidden and the banner offers the download as its
// main action, with no "Update now" beside it.
TEST_F(ByHand, ACopyUpdatedByHandOffersTheDownload)
{
    EXPECT_TRUE(fv::AutoUpdateSwitch(*desk).isHidden());
    hint(Json{{"latestVersion", "1.0.4"}});
    EXPECT_EQ(text(), s("Farolivent 1.0.4 is available"));
    auto* download = find<QPushButton>("update-banner-download");
    ASSERT_NE(download, nullptr);
    EXPECT_EQ(download->text(), s("Download"));
    EXPECT_EQ(find<QPushButton>("update-banner-now"), nullptr);
}

TEST_F(Banner, ARequiredUpdateShowsTheCardInsteadOfTheBanner)
{
    hint(Json{{"latestVersion", "1.0.5"}});
    EXPECT_TRUE(card->isHidden());

    // The same version as before, now marked as required: the offer moves from the banner to the
    // card. The running 1.0.3 is below the minimum of 1.0.4.
    hint(Json{{"latestVersion", "1.0.5"}, {"minimumVersion", "1.0.4"}, {"required", true}});
    EXPECT_EQ(banner->banner(), nullptr);
    EXPECT_FALSE(card->isHidden());
    auto* versions = card->findChild<QLabel*>(s("update-versions"));
    ASSERT_NE(versions, nullptr);
    EXPECT_TRUE(versions->text().contains(u"1.0.5")) << versions->text().toStdString();
    auto* now = card->findChild<QPushButton*>(s("update-now"));
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->text(), s("Update now"));
    EXPECT_EQ(now->property("kind").toString(), s("filled"));
    EXPECT_NE(card->findChild<QPushButton*>(s("update-download")), nullptr);
    // An idle updater has nothing to report, so the card has no status line until the failure
    // below gives it one.
    EXPECT_EQ(card->findChild<QLabel*>(s("update-status")), nullptr);

    desk->updater().startedAfterFailedInstall();
    auto* status = card->findChild<QLabel*>(s("update-status"));
    ASSERT_NE(status, nullptr);
    // Compared with the updater's own message, so the card must show the failure text unchanged.
    EXPECT_EQ(status->text(), desk->updater().message());
    EXPECT_TRUE(status->styleSheet().contains(QColor::fromRgba(fv::warningColor()).name()));
    // The button is looked up again after the failure and keeps its name, while its label changes
    // from "Update now".
    EXPECT_EQ(card->findChild<QPushButton*>(s("update-now"))->text(), s("Try again"));
}

} // namespace
