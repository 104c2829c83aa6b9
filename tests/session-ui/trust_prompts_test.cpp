// The controller's question whether a host may trust this device, in the desk shell
// (offscreen), with a host scripted by the test at the other end of an attended session: what
// each ending of the question sends, and the tab's ask while the question waits.
#include "../unattended/scripted_shell.h"

#include "session/controller_auth.h"
#include "ui/controls/fingerprint_label.h"
#include "ui/session/trust_prompts.h"
#include "ui/tabs/tab_rules.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace fv;
using namespace fvtest;

namespace {

struct TrustShell : ScriptedShell {
    TrustShell() : ScriptedShell(HostSetup{.mode = "attended", .requestedUnattended = false}, true) {}
    QDialog* question() { return f->trustPrompts().requestDialog(); }
    // What the controller sent, the hello left out.
    QStringList sent() const { return host->summary(); }
};

} // namespace

TEST(EnrollRequestPrompt, EachEndingOfTheQuestionSendsItsOwnAnswerOnce)
{
    const struct {
        const char* name;
        const char* button; // none: the session ends while the question is open
        QStringList sent;
        const char* message;
    } cases[] = {
        {"trusted",
         "enroll-request-trust",
         {QStringLiteral("auth.response:device-key")},
         "Studio is adding this device as trusted. Fingerprint "},
        {"declined",
         "enroll-request-decline",
         {QStringLiteral("auth.unsupported:declined")},
         "You declined to let Studio trust this device."},
        {"the session ends", nullptr, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrustShell s;
        Desk& desk = s.f->hub();
        EXPECT_FALSE(tabAsk(desk.ownTab()));
        s.host->challenge(nonce1, Json::array({"device-key"}), "enroll");
        s.settle();
        ASSERT_TRUE(s.question() && s.question()->isVisible());
        const QString fingerprint = desk.deviceIdentity()->fingerprint();
        EXPECT_EQ(s.question()->findChild<QLabel*>(QStringLiteral("enroll-request-title"))->text(),
                  QStringLiteral("Let Studio trust this device?"));
        // The fingerprint is shown whole, in lines of whole groups that fit the dialog.
        auto* print = dynamic_cast<FingerprintLabel*>(
            s.question()->findChild<QLabel*>(QStringLiteral("enroll-request-fingerprint")));
        ASSERT_TRUE(print);
        EXPECT_EQ(print->fingerprint(), fingerprint);
        EXPECT_EQ(print->text().remove(QLatin1Char('\n')), fingerprint);
        EXPECT_GE(print->height(), print->heightForWidth(print->width()));
        for (const QString& line : print->text().split(QLatin1Char('\n'))) {
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^([0-9A-F]{4}-)*[0-9A-F]{4}-?$")).match(line).hasMatch())
                << line.toStdString();
            EXPECT_LE(print->fontMetrics().horizontalAdvance(line), print->contentsRect().width())
                << line.toStdString();
        }
        // A tab that waits for this answer says so.
        const std::optional<TabAsk> ask = tabAsk(desk.ownTab());
        ASSERT_TRUE(ask);
        EXPECT_EQ(ask->text, QStringLiteral("Trust requested"));
        EXPECT_FALSE(ask->deadlineMs);
        // A second request while this one is open is refused and does not replace it.
        QDialog* first = s.question();
        s.host->challenge(nonce2, Json::array({"device-key"}), "enroll");
        s.settle();
        EXPECT_EQ(s.question(), first);
        EXPECT_EQ(s.sent(), QStringList{QStringLiteral("auth.unsupported:unavailable")});

        if (c.button)
            s.question()->findChild<QPushButton*>(QString::fromLatin1(c.button))->click();
        else
            fvtest::await(desk.end(QStringLiteral("controller_stopped")));
        ASSERT_TRUE(waitUntil([&] { return !s.question(); }));
        s.settle();
        const QStringList answers = s.sent().mid(1).filter(QStringLiteral("auth."));
        EXPECT_EQ(answers, c.sent);
        EXPECT_FALSE(tabAsk(desk.ownTab()));
        if (desk.session()) {
            EXPECT_TRUE(desk.session()->auth().enrollMessage().startsWith(QString::fromLatin1(c.message)))
                << desk.session()->auth().enrollMessage().toStdString();
        }
    }
}
