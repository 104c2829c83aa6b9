// Names that another desk chose, sent through a real request on the development service, are
// shown as written and cleaned on every screen of the host that names the peer: the host status
// card on Home, the consent dialog and the host's notice of the ended request. A huge text from
// the service in any notice leaves the window as narrow as it was.
//
// With FV_PLAIN_SCREENSHOTS set to a folder, the screens are saved there as plain-*.png.
#include "dev_service.h"
#include "desktop_double.h"
#include "shell_fixture.h"

#include "text/notice_text.h"
#include "platform/async.h"
#include "support/async_test.h"
#include "ui/controls/plain_text.h"
#include "ui/session/consent_dialog.h"
#include "ui/shell/snack_bar.h"
#include "support/live_desk.h"

#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include "support/desk_state.h"

using namespace fv;
using fvtest::Desktop;
using fvtest::ShellFixture;

namespace {

struct HostileName {
    const char* key;
    QString name;  // as the other desk registered it
    QString shown; // as every screen must show it
};

std::vector<HostileName> hostileNames(const QString& image)
{
    const QString fake = QStringLiteral("<b>Bob</b><br>Desk ID: 999 999 999<br><font color=lime>Verified</font>");
    return {
        // A local image named in a name would be loaded and drawn.
        {"image", QStringLiteral("<img src=\"") + image + QStringLiteral("\">"),
         QStringLiteral("<img src=\"") + image + QStringLiteral("\">")},
        {"fake-id", fake, fake},
        // The override would show "vm333 222 111".
        {"override", QStringLiteral("vm\u202E111 222 333"), QStringLiteral("vm111 222 333")},
        {"line-break", QStringLiteral("Ana\nDesk ID: 123 456 789"), QStringLiteral("AnaDesk ID: 123 456 789")},
        {"long", QString(100, u'W'), QString(79, u'W') + u'…'},
    };
}

// The labels under `root` that would read their text as markup.
QStringList markupLabels(const QWidget* root)
{
    QStringList found;
    for (const QLabel* label : root->findChildren<QLabel*>())
        if (label->textFormat() != Qt::PlainText)
            found << label->objectName() + QStringLiteral(": ") + label->text().left(40);
    return found;
}

void screenshot(QWidget* widget, const QString& name)
{
    const QString folder = qEnvironmentVariable("FV_PLAIN_SCREENSHOTS");
    if (!folder.isEmpty()) {
        EXPECT_TRUE(widget->grab().save(folder + QStringLiteral("/plain-") + name + QStringLiteral(".png"), "PNG"));
    }
}

// The text a label shows; for a notice, before a word too wide for it was elided.
QString text(ShellFixture& f, const QString& key)
{
    auto* label = f.find<QLabel>(key);
    if (auto* notice = dynamic_cast<NoticeLabel*>(label))
        return notice->notice();
    return label ? label->text() : QStringLiteral("(no %1)").arg(key);
}

} // namespace

TEST(ShellPlainText, HostileNamesShowAsWrittenOnEveryScreen)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString image = folder.filePath(QStringLiteral("red.png"));
    QImage red(64, 64, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(image, "PNG"));

    Desktop desktop;
    ASSERT_TRUE(desktop.server.registered()) << "needs a session bus";
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    ShellFixture f(service.endpoint(), desktop.options());
    f->resize(1000, 700);
    f->show();
    Desk& hub = f->hub();
    ASSERT_TRUE(fvtest::waitUntil([&] { return hub.link().isOnline(); }));

    for (const HostileName& c : hostileNames(image)) {
        SCOPED_TRACE(c.key);
        fvtest::LiveDesk peer(service.endpoint(), c.name);
        Desk& controller = *peer;
        ASSERT_TRUE(peer.online());

        // The request: the host status card on Home and the consent dialog name the peer.
        desktop.window.reportFocus(true);
        fvtest::await(controller.request(hub.identity().publicId()));
        QPointer<ConsentDialog> dialog;
        ASSERT_TRUE(fvtest::waitUntil([&] {
            dialog = f->findChild<ConsentDialog*>();
            return hub.host() && hub.pending() && dialog && dialog->isVisible()
                && controller.currentSessionId() == hub.currentSessionId();
        }));
        const QString request = QStringLiteral("Request from ") + c.shown
            + QStringLiteral(" is waiting for your answer");
        ASSERT_TRUE(fvtest::waitUntil([&] { return text(f, QStringLiteral("host-status")) == request; }))
            << text(f, QStringLiteral("host-status")).toStdString();
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("consent-question"))->text(),
                  c.shown + QStringLiteral(" is asking to view this screen."));
        EXPECT_EQ(markupLabels(f.shell.get()), QStringList());
        EXPECT_EQ(markupLabels(dialog), QStringList());
        screenshot(f.shell.get(), QLatin1String(c.key) + QStringLiteral("-home"));
        screenshot(dialog, QLatin1String(c.key) + QStringLiteral("-consent"));

        fvtest::await(controller.end(QStringLiteral("request_cancelled")));
        ASSERT_TRUE(fvtest::waitUntil([&] { return !hub.session() && (!dialog || !dialog->isVisible()); }));
        // The host's notice of the ended request names the peer the same way.
        ASSERT_TRUE(fvtest::waitUntil([&] { return !hub.hostNoticeText().isEmpty(); }));
        EXPECT_TRUE(text(f, QStringLiteral("host-status")).contains(c.shown))
            << text(f, QStringLiteral("host-status")).toStdString();
        hub.setHostNotice(QString());
        hub.notifyListeners();
    }
}

TEST(ShellPlainText, AHugeServiceTextInANoticeLeavesTheWindowAsNarrowAsItWas)
{
    ShellFixture f;
    f->resize(900, 700);
    f->show();
    Desk& hub = f->hub();
    ASSERT_TRUE(fvtest::waitUntil([&] { return !hub.initializing(); }));
    f.settle();
    const int width = f->width();

    // 64 KiB of one word, and of words, as an error message from the service might carry.
    const QString word(64 * 1024, u'x');
    const QString words = QStringLiteral("error ").repeated(11 * 1024);
    struct Case {
        const char* what;
        std::function<void(const QString&)> show;
        const char* key;
    };
    const Case cases[] = {
        {"notice banner", [&](const QString& t) { fvtest::withNotice(hub, t); }, "notice-text"},
        {"host status card", [&](const QString& t) { hub.setHostNotice(t); }, "host-status"},
        {"connect status", [&](const QString& t) { fvtest::withStatus(hub, t); }, "connect-status"},
        {"snack bar", [&](const QString& t) { f->snack(t); }, "snack-text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto showing = [&](const QString& text) {
            c.show(text);
            hub.notifyListeners();
            f->rebuildNow();
            f.settle();
            return f.find<QLabel>(QLatin1String(c.key));
        };
        // The window with a short text in the same place: as narrow as it may be.
        ASSERT_TRUE(showing(QStringLiteral("Connection error")));
        const int narrowest = f->minimumSizeHint().width();
        for (const QString& huge : {word, words}) {
            QLabel* label = showing(huge);
            ASSERT_TRUE(label);
            EXPECT_LE(label->text().size(), noticeTextLimit);
            EXPECT_EQ(f->minimumSizeHint().width(), narrowest);
            EXPECT_EQ(f->width(), width);
            EXPECT_LE(label->width(), width);
        }
        c.show(QString());
    }
    hub.notifyListeners();
}
