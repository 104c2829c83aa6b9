// The two editors of service addresses: the control-server dialog and the web console field.
#include "ui/account/server_dialog.h"
#include "ui/account/web_origin_field.h"

#include "desk/desk.h"
#include "support/memory_preferences.h"
#include "support/memory_secure_store.h"

#include <QApplication>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

using namespace fv;

namespace {

// One constant for both tests, so the dialog and the field must refuse with the same words.
const QString refused = QStringLiteral("Use HTTPS, or HTTP on localhost for development");

} // namespace

// Opens a new dialog for each case, types the address over the old one and presses Return. An
// accepted address is signalled once and closes the dialog; a refused one leaves it open with the
// error.
TEST(ServerDialog, AcceptsOnlyHttpsOrLocalHttpAndGivesTheAddressWithoutTrailingSlashes)
{
    struct Case {
        const char* typed;
        const char* chosen; // none when refused
    };
    // The second case loses its outer spaces and then both slashes. The refused ones are plain
    // HTTP to another host, user information, a query, a fragment and a foreign scheme.
    const Case cases[] = {
        {"https://service.example/api/", "https://service.example/api"},
        {"  http://localhost:8787//  ", "http://localhost:8787"},
        {"http://[::1]:8787", "http://[::1]:8787"},
        {"http://service.example", nullptr},
        {"https://user@service.example", nullptr},
        {"https://service.example/?q=1", nullptr},
        {"https://service.example/#top", nullptr},
        {"ftp://service.example", nullptr},
    };
    QWidget window;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // The QPointer turns null when the dialog is deleted, which the last check of the loop
        // relies on.
        QPointer<ServerDialog> dialog = showServerDialog(&window, QStringLiteral("https://old.example"));
        QSignalSpy chosen(dialog.data(), &ServerDialog::chosen);
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("sign-in-server"));
        EXPECT_EQ(field->text(), QStringLiteral("https://old.example"));
        field->setText(QString::fromLatin1(c.typed));
        QTest::keyClick(field, Qt::Key_Return);
        auto* error = dialog->findChild<QLabel*>(QStringLiteral("sign-in-server-error"));
        if (c.chosen) {
            // ASSERT rather than EXPECT, because front() on an empty spy would be undefined.
            ASSERT_EQ(chosen.size(), 1);
            EXPECT_EQ(chosen.front().front().toString(), QString::fromLatin1(c.chosen));
            EXPECT_FALSE(dialog->isVisible());
        } else {
            EXPECT_TRUE(chosen.isEmpty());
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_EQ(error->text(), refused);
            // A refused dialog is still open and has to be closed here, so that the deletion check
            // holds for both outcomes.
            dialog->reject();
        }
        // No event loop runs in the test body, so the deferred deletion has to be delivered by
        // hand.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(dialog) << "a closed dialog deletes itself";
    }
}

// One field goes through all the cases in order, and each starts from the setting the previous one
// left, so they cannot be reordered.
TEST(WebOriginField, SavesOnEnterAndFocusLossAndKeepsTheSettingWhenRefused)
{
    MemoryPreferences prefs;
    MemorySecureStore store;
    DeskOptions options;
    options.live = false;
    options.secrets = &store;
    options.preferences = &prefs;
    Desk desk(options);
    // The default web origin follows from this endpoint: api.service.example gives
    // app.service.example, as the hint and the last case show.
    desk.setEndpoint(QStringLiteral("https://api.service.example"));
    AccountState& account = desk.accountState();
    WebOriginField field(account);
    auto* text = field.findChild<QLineEdit*>(QStringLiteral("web-origin"));
    auto* error = field.findChild<QLabel*>(QStringLiteral("web-origin-error"));
    EXPECT_TRUE(field.findChild<QLabel*>(QStringLiteral("web-origin-hint"))
                    ->text()
                    .endsWith(QStringLiteral("Empty: https://app.service.example")));

    // The field is never shown and has no real focus to lose, so the event is sent to it directly.
    const auto leave = [&] {
        QFocusEvent out(QEvent::FocusOut);
        QApplication::sendEvent(text, &out);
    };
    const auto enter = [&] { QTest::keyClick(text, Qt::Key_Return); };
    struct Case {
        const char* what;
        const char* typed;
        std::function<void()> submit;
        const char* setting; // the stored setting afterwards
        const char* origin;  // the origin in use afterwards
        bool showsError;
    };
    const Case cases[] = {
        {"a path is kept and not used", "https://console.example/web/", enter, "https://console.example/web",
         "https://console.example", false},
        {"plain http to another computer", "http://console.example", leave, "https://console.example/web",
         "https://console.example", true},
        {"leaving it unchanged clears the error", "https://console.example/web", leave, "https://console.example/web",
         "https://console.example", false},
        {"a query is allowed", "https://console.example/?from=desk", enter, "https://console.example/?from=desk",
         "https://console.example", false},
        {"user information", "https://me@console.example", enter, "https://console.example/?from=desk",
         "https://console.example", true},
        {"empty derives it from the endpoint", "", leave, "", "https://app.service.example", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        text->setText(QString::fromLatin1(c.typed));
        c.submit();
        EXPECT_EQ(account.webOriginSetting(), QString::fromLatin1(c.setting));
        // An absent preference and a stored empty string both count as empty here.
        EXPECT_EQ(prefs.getString(QStringLiteral("webOrigin")).value_or(QString()), QString::fromLatin1(c.setting));
        EXPECT_EQ(account.webOrigin(), QString::fromLatin1(c.origin));
        // isVisible() would be false throughout, as the field itself is not shown; isVisibleTo()
        // tells whether the label would appear with it.
        EXPECT_EQ(error->isVisibleTo(&field), c.showsError);
        EXPECT_EQ(error->text(), c.showsError ? refused : QString());
        EXPECT_EQ(text->text(), QString::fromLatin1(c.typed)) << "the text stays as typed";
    }
}
