// The consent dialog's rows and texts, and the screen picker's labels and thumbnail refresh,
// each on its own.
#include "link/desk_client.h"
#include "link/neighbours.h"
#include "platform/clock.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "support/async_test.h"
#include "ui/session/consent_dialog.h"
#include "ui/session/screen_picker.h"

#include <QBuffer>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace fv;
using Json = nlohmann::ordered_json;

namespace {

const QString helperDown = QStringLiteral("Keyboard and mouse control is unavailable: the input helper could not be started");
const QString notHere = QStringLiteral("Not requested or not available here");

struct Host {
    MemoryPreferences prefs;
    MemorySecureStore store;
    ManualClock clock;
    std::unique_ptr<DeskClient> client;
    Host(bool input, bool sound)
    {
        DeskClientOptions options;
        options.secrets = &store;
        options.preferences = &prefs;
        options.clock = &clock;
        client = std::make_unique<DeskClient>(options);
        client->inputAvailable = input;
        client->inputStatus = input ? QStringLiteral("Keyboard and mouse control is available") : helperDown;
        client->audioGuard->audio = sound;
    }
};

Json request(std::optional<QStringList> capabilities)
{
    Json r{{"id", "s1"}, {"controllerName", "Laptop"}, {"controllerPublicId", "123456789"}};
    if (capabilities) {
        r["capabilities"] = Json::array();
        for (const QString& c : *capabilities)
            r["capabilities"].push_back(c.toStdString());
    }
    return r;
}

const QStringList all{QStringLiteral("screen.view"), QStringLiteral("input.control"), QStringLiteral("chat"),
                      QStringLiteral("files.send"), QStringLiteral("files.receive"), QStringLiteral("clipboard.read"),
                      QStringLiteral("clipboard.write"), QStringLiteral("audio.listen")};

QStringList without(QStringList list, const QString& name)
{
    list.removeAll(name);
    return list;
}

QByteArray png()
{
    QImage image(16, 9, QImage::Format_RGB32);
    image.fill(Qt::green);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

TEST(ConsentDialog, RowsFollowTheRequestTheLocalOfferAndTheInputHelper)
{
    // Each row: (enabled, checked, subtitle); "-" marks a row that is not shown.
    struct RowState {
        bool enabled;
        bool checked;
        QString subtitle;
    };
    struct Case {
        const char* name;
        std::optional<QStringList> requested;
        bool input;
        bool sound;
        std::map<QString, RowState> rows;
    };
    const RowState chatOn{true, true, QStringLiteral("Messages in this session only")};
    const std::vector<Case> cases{
        {"everything requested and offered", all, true, false,
         {{QStringLiteral("input.control"), {true, true, QStringLiteral("On by default. Switch off to let them only view")}},
          {QStringLiteral("chat"), chatOn},
          {QStringLiteral("files.send"), {true, true, QStringLiteral("You accept each file before it is saved")}},
          {QStringLiteral("files.receive"), {true, true, QStringLiteral("Only files you choose to send")}},
          {QStringLiteral("clipboard.write"), {true, false, QStringLiteral("Their text is placed on this clipboard. Off by default")}},
          {QStringLiteral("clipboard.read"),
           {true, false, QStringLiteral("The text on this clipboard is sent when they ask. Off by default")}}}},
        {"control not requested: the helper's status as subtitle", without(all, QStringLiteral("input.control")), true, false,
         {{QStringLiteral("input.control"), {false, false, QStringLiteral("Keyboard and mouse control is available")}},
          {QStringLiteral("chat"), chatOn}}},
        {"input helper unavailable", all, false, false,
         {{QStringLiteral("input.control"), {false, false, helperDown}}, {QStringLiteral("chat"), chatOn}}},
        {"chat not requested", without(all, QStringLiteral("chat")), true, false,
         {{QStringLiteral("chat"), {false, false, notHere}},
          {QStringLiteral("files.send"), {true, true, QStringLiteral("You accept each file before it is saved")}}}},
        {"no capability list", std::nullopt, true, false,
         {{QStringLiteral("input.control"), {false, false, QStringLiteral("Keyboard and mouse control is available")}},
          {QStringLiteral("files.receive"), {false, false, notHere}},
          {QStringLiteral("clipboard.read"), {false, false, notHere}}}},
        {"shareable sound adds the audio row", all, true, true,
         {{QStringLiteral("audio.listen"), {true, false, QStringLiteral("Sends what this computer plays. Off by default")}}}},
        {"sound shareable but not requested", without(all, QStringLiteral("audio.listen")), true, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host host(c.input, c.sound);
        ConsentDialog dialog(*host.client, request(c.requested));
        for (const auto& [capability, state] : c.rows) {
            auto* box = dialog.findChild<QCheckBox*>(QStringLiteral("consent-") + capability);
            auto* subtitle = dialog.findChild<QLabel*>(QStringLiteral("consent-") + capability + QStringLiteral("-subtitle"));
            ASSERT_TRUE(box && subtitle) << capability.toStdString();
            EXPECT_EQ(box->isEnabled(), state.enabled) << capability.toStdString();
            EXPECT_EQ(box->isChecked(), state.checked) << capability.toStdString();
            EXPECT_EQ(subtitle->text(), state.subtitle) << capability.toStdString();
        }
        const bool audioShown = c.rows.count(QStringLiteral("audio.listen")) > 0;
        EXPECT_EQ(dialog.findChild<QCheckBox*>(QStringLiteral("consent-audio.listen")) != nullptr, audioShown);
    }
}

TEST(ConsentDialog, ChoiceFollowsTheBoxesAndADisabledRowKeepsItsFlag)
{
    Host host(false, false);
    ConsentDialog dialog(*host.client, request(all));
    EXPECT_EQ(dialog.choice(), (ConsentChoice{true, true, true, true, false, false, false}));
    dialog.findChild<QCheckBox*>(QStringLiteral("consent-clipboard.read"))->click();
    dialog.findChild<QCheckBox*>(QStringLiteral("consent-chat"))->click();
    EXPECT_EQ(dialog.choice(), (ConsentChoice{true, false, true, true, false, true, false}));
    EXPECT_EQ(dialog.findChild<QPushButton*>(QStringLiteral("consent-accept"))->text(), QStringLiteral("Accept && choose screen"));
}

TEST(ConsentDialog, WhoAsksAndTheCountdown)
{
    struct Case {
        Json request;
        QString question;
        QString deskId;
    };
    const std::vector<Case> cases{
        {Json{{"controllerName", "Laptop"}, {"controllerPublicId", "123456789"}}, QStringLiteral("Laptop is asking to view this screen."),
         QStringLiteral("Desk ID: 123 456 789")},
        {Json::object(), QStringLiteral("Another device is asking to view this screen."), QStringLiteral("Desk ID: ")},
        {Json{{"controllerName", "<b>Mallory</b>"}, {"controllerPublicId", "1234"}},
         QStringLiteral("<b>Mallory</b> is asking to view this screen."), QStringLiteral("Desk ID: 123 4")},
    };
    for (const Case& c : cases) {
        Host host(true, false);
        host.client->requestExpiresAt = host.clock.nowMs() + 65'000;
        ConsentDialog dialog(*host.client, c.request);
        auto* question = dialog.findChild<QLabel*>(QStringLiteral("consent-question"));
        EXPECT_EQ(question->text(), c.question);
        EXPECT_EQ(question->textFormat(), Qt::PlainText); // a name is never read as markup
        EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("consent-desk-id"))->text(), c.deskId);
    }

    Host host(true, false);
    host.client->requestExpiresAt = host.clock.nowMs() + 60'500;
    ConsentDialog dialog(*host.client, request(all));
    auto* countdown = dialog.findChild<QLabel*>(QStringLiteral("consent-countdown"));
    EXPECT_EQ(countdown->text(), QStringLiteral("Answer within 1:01."));
    host.clock.advance(1000);
    EXPECT_EQ(countdown->text(), QStringLiteral("Answer within 1:00."));
    host.clock.advance(59'000);
    EXPECT_EQ(countdown->text(), QStringLiteral("Answer within 0:01."));
    host.clock.advance(1000);
    EXPECT_EQ(countdown->text(), QString());
    EXPECT_EQ(formatClock(3'600'000), QStringLiteral("1:00:00"));
}

TEST(ScreenPicker, LabelsAndThumbnailRefresh)
{
    ManualClock clock;
    const QByteArray image = png();
    const QVariantList listed{
        QVariantMap{{QStringLiteral("id"), QStringLiteral("DP-1")}, {QStringLiteral("name"), QStringLiteral("DP-1")},
                    {QStringLiteral("type"), QStringLiteral("screen")}, {QStringLiteral("thumbnail"), image}},
        QVariantMap{{QStringLiteral("id"), QStringLiteral("window:7")}, {QStringLiteral("name"), QStringLiteral(" \t ")},
                    {QStringLiteral("type"), QStringLiteral("window")}},
        QVariantMap{{QStringLiteral("id"), QStringLiteral("HDMI-1")}, {QStringLiteral("name"), QStringLiteral("HDMI-1")},
                    {QStringLiteral("type"), QStringLiteral("screen")}, {QStringLiteral("thumbnail"), QByteArray("not an image")}},
    };
    const std::vector<ShareSource> sources = shareSources(listed);
    ASSERT_EQ(sources.size(), 3u);
    EXPECT_EQ(sources[0].label, QStringLiteral("Screen 1"));
    EXPECT_EQ(sources[1].label, QStringLiteral("Untitled window"));
    EXPECT_EQ(sources[2].label, QStringLiteral("Screen 2"));
    EXPECT_EQ(shareSources({listed[0], listed[1]})[0].label, QStringLiteral("Entire screen"));

    // A thumbnail that never arrives is asked for three times in all; the others never.
    QStringList asked;
    ScreenPickerDialog picker(sources, [&](QString id) -> QCoro::Task<QByteArray> {
        asked << id;
        co_return QByteArray();
    }, 700, clock);
    EXPECT_TRUE(picker.showsThumbnail(QStringLiteral("DP-1")));
    EXPECT_FALSE(picker.showsThumbnail(QStringLiteral("HDMI-1"))); // undecodable: the icon
    EXPECT_EQ(asked, QStringList{QStringLiteral("window:7")});
    clock.advance(699);
    EXPECT_EQ(asked.size(), 1);
    clock.advance(1);
    clock.advance(700);
    clock.advance(5000);
    EXPECT_EQ(asked, QStringList(3, QStringLiteral("window:7")));

    // A second pass stops as soon as nothing is missing; a closed picker loads nothing more.
    int loads = 0;
    ScreenPickerDialog second(sources, [&](QString) -> QCoro::Task<QByteArray> {
        co_return ++loads == 2 ? image : QByteArray();
    }, 700, clock);
    clock.advance(700);
    EXPECT_EQ(loads, 2);
    EXPECT_TRUE(second.showsThumbnail(QStringLiteral("window:7")));
    clock.advance(5000);
    EXPECT_EQ(loads, 2);

    int late = 0;
    ScreenPickerDialog closed(sources, [&](QString) -> QCoro::Task<QByteArray> {
        ++late;
        co_return QByteArray();
    }, 700, clock);
    closed.reject();
    clock.advance(5000);
    EXPECT_EQ(late, 1);
    EXPECT_FALSE(closed.chosen());

    ScreenPickerDialog empty({}, [](QString) -> QCoro::Task<QByteArray> { co_return QByteArray(); }, 700, clock);
    EXPECT_EQ(empty.findChild<QLabel*>(QStringLiteral("screen-picker-empty"))->text(),
              QStringLiteral("No capturable displays. Check system screen recording permissions."));
}
