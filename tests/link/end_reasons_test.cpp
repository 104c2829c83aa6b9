// End reasons: who may send what, late reports, and the sentences shown for a reason.
#include "session/close_resources.h"
#include "text/end_reasons.h"

#include "platform/clock.h"
#include "support/async_test.h"
#include "support/qt_printers.h"
#include "support/manual_clock.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

// The expected sentences contain curly quotes, ellipses and dashes, so the literals are read as
// UTF-8.
QString s(const char* text)
{
    return QString::fromUtf8(text);
}

TEST(EndReasons, LabelsByViewerPartnerAndEnder)
{
    // The viewer's role picks the wording, and an unknown role gets a neutral sentence. An ender
    // equal to the viewer means this device. A partner name of nothing but white space, NBSP
    // included, counts as no name, so "The host" takes its place.
    const struct {
        const char* reason;
        const char* viewer;
        const char* partner;
        const char* ender;
        const char* label;
    } cases[] = {
        {"host_stopped", "controller", "Ann", "", "Ann ended the session"},
        {"host_stopped", "controller", "", "", "The host ended the session"},
        {"host_stopped", "controller", "  \xC2\xA0", "", "The host ended the session"},
        {"host_stopped", "", "Ann", "", "Ended by the host"},
        {"host_stopped", "observer", "Ann", "", "Ended by the host"},
        {"app_closed", "host", "", "host", "You closed Farolivent"},
        {"app_closed", "host", "", "controller", "Farolivent was closed on the other device"},
        {"app_closed", "", "", "", "Farolivent was closed"},
        {"relay_required", "controller", "Bo", "controller",
         "Relay-only is selected on this device, but this service offers no TURN relay."},
        {"relay_required", "controller", "Bo", "", "Bo requires a relay this service does not offer."},
        {"  request_timeout\n", "host", "   ", "", "You missed a request from a controller"},
        {"request_timeout", "controller", " Cy ", "", "Cy didn't answer in time"},
        {"peer_disconnected", "host", "", "host", "This device lost its connection to the service"},
        {"presence_timeout", "controller", "", "controller", "This device's connection to the service timed out"},
        {"presence_timeout", "", "", "", "Connection timed out"},
        {"authenticator_required", "controller", "", "", "This desk needs an authenticator code — update Farolivent"},
        {"session_went_away_quietly", "host", "", "", "Session went away quietly"},
        {"weird", "host", "", "", "Weird"},
        {"Two_Words", "host", "", "", "Two_Words"},
        {"a__b", "host", "", "", "A__b"},
        {"", "host", "Ann", "", ""},
        {"   ", "host", "Ann", "", ""},
    };
    for (const auto& c : cases) {
        // Codes without a sentence of their own are made readable: "session_went_away_quietly"
        // gets spaces and a capital. "Two_Words" has capitals and "a__b" a double underscore, so
        // their underscores stay and only the first letter is raised.
        EXPECT_EQ(fv::endReasonLabel(s(c.reason), s(c.viewer), s(c.partner), s(c.ender)), s(c.label)) << c.reason;
    }
}

TEST(EndReasons, UnknownLongLabelIsCutTo80Units)
{
    // 30 times 4 characters and 3 more make 123, well over the limit. The cut leaves 79 and the
    // ellipsis, 80 units in all.
    const QString code = QString(QStringLiteral("abc_")).repeated(30) + QStringLiteral("end");
    const QString label = fv::endReasonLabel(code);
    EXPECT_EQ(label.size(), 80);
    EXPECT_TRUE(label.startsWith(u"Abc abc"));
    EXPECT_TRUE(label.endsWith(u"…"));
}

TEST(EndReasons, DisplayOfFreeText)
{
    // JSON null stands for a message that names no ender.
    const Json none;
    EXPECT_EQ(fv::endReasonDisplay("host_stopped", s("controller"), s("Ann"), none), s("Ann ended the session"));
    EXPECT_EQ(fv::endReasonDisplay("app_closed", s("host"), s(""), "host"), s("You closed Farolivent"));
    // An ender that is not text counts as none.
    EXPECT_EQ(fv::endReasonDisplay("app_closed", s("host"), s(""), 1), s("Farolivent was closed on the other device"));
    // The last argument decides whether the free text is credited to the partner. Without it the
    // sentence says only "Reason given", and a blank partner name becomes "The other device".
    EXPECT_EQ(fv::endReasonDisplay("I had to go", s("host"), s("Ann"), none, true),
              s("Ann ended the session: “I had to go”"));
    EXPECT_EQ(fv::endReasonDisplay("I had to go", s("host"), s(" "), none, true),
              s("The other device ended the session: “I had to go”"));
    EXPECT_EQ(fv::endReasonDisplay("I had to go", s("host"), s("Ann"), none, false), s("Reason given: “I had to go”"));
    // A reason that is not text, or is blank, gives an empty text rather than a sentence with
    // empty quotes.
    EXPECT_EQ(fv::endReasonDisplay(42, s("host"), s("Ann"), none), s(""));
    EXPECT_EQ(fv::endReasonDisplay("   ", s("host"), s("Ann"), none), s(""));
    EXPECT_EQ(fv::endReasonDisplay(none, s("host"), s("Ann"), none), s(""));

    // The reason has 106 characters and is cut by itself to 79 and the ellipsis. The words and
    // quotes around it are added afterwards and do not count.
    const std::string hundred(100, 'x');
    const QString shown = fv::endReasonDisplay(hundred + " words", s("host"), s(""), none);
    EXPECT_EQ(shown, u"Reason given: “" + QString(79, u'x') + u"…”");
}

TEST(EndReasons, OverridesInNamesAndFreeTextNeverReachTheScreen)
{
    const Json none;
    // "Ann" followed by a right-to-left override would display the reason's words reversed.
    const QString partner = s("Ann\u202Eevil\u2066");
    // Overrides and separators are taken out, not replaced by a space, so the two words join to
    // "byenow". The name and the reason are both cleaned.
    const QString live = fv::endReasonDisplay("bye\u202Dnow\u2029", s("host"), partner, none, true);
    EXPECT_EQ(live, s("Annevil ended the session: “byenow”"));
    EXPECT_EQ(fv::endReasonLabel(s("host_stopped"), s("controller"), partner), s("Annevil ended the session"));
    EXPECT_EQ(fv::endReasonLabel(s("odd\u202Ecode")), s("Oddcode"));
}

TEST(EndReasons, PeerStopReasonAndEnder)
{
    const Json none;
    // The second argument tells whether the peer is the host. A reason that this peer may give
    // passes, trimmed; any other is replaced by the plain stop of its role, host_stopped or
    // controller_stopped.
    EXPECT_EQ(fv::peerStopReason("server_restart", true), s("server_restart"));
    EXPECT_EQ(fv::peerStopReason(" server_restart ", false), s("server_restart"));
    EXPECT_EQ(fv::peerStopReason("host_rejected", true), s("host_stopped"));
    // The same reason is refused from a host and kept from a controller, so the role matters and
    // not just the code.
    EXPECT_EQ(fv::peerStopReason("authentication_cancelled", true), s("host_stopped"));
    EXPECT_EQ(fv::peerStopReason("authentication_cancelled", false), s("authentication_cancelled"));
    EXPECT_EQ(fv::peerStopReason(none, false), s("controller_stopped"));
    // A missing or non-text reason takes the same fallback as one the peer may not use.
    EXPECT_EQ(fv::peerStopReason(7, true), s("host_stopped"));
    EXPECT_EQ(fv::peerStopReason("inactivity_timeout", false), s("controller_stopped"));

    // A null ender leaves the key out altogether, like a message from a peer that does not name
    // one.
    const auto stop = [](Json reason, Json endedBy) {
        Json message = {{"v", 1}, {"type", "stop"}, {"reason", reason}};
        if (!endedBy.is_null())
            message["endedBy"] = endedBy;
        return message;
    };
    // The second argument is this side's own role. For presence_timeout the message's "endedBy" is
    // believed, even when it names this side; an unknown or missing role falls back to the other
    // side, which sent the stop.
    EXPECT_EQ(fv::stopEnder(stop("presence_timeout", "host"), s("host")), s("host"));
    EXPECT_EQ(fv::stopEnder(stop("presence_timeout", "nobody"), s("host")), s("controller"));
    EXPECT_EQ(fv::stopEnder(stop("presence_timeout", none), s("host")), s("controller"));
    // For app_closed the claim in "endedBy" is ignored: the peer cannot say that this side closed
    // its app. server_shutdown, next, is believed again.
    EXPECT_EQ(fv::stopEnder(stop("app_closed", "host"), s("host")), s("controller"));
    EXPECT_EQ(fv::stopEnder(stop("server_shutdown", "controller"), s("controller")), s("controller"));
    // A message that is not an object has no "endedBy", so the other side counts as the ender.
    EXPECT_EQ(fv::stopEnder("presence_timeout", s("controller")), s("host"));

    EXPECT_EQ(fv::endedByRole("host"), s("host"));
    // Roles must match exactly; unlike reasons, they are not trimmed.
    EXPECT_EQ(fv::endedByRole(" host"), std::nullopt);
    EXPECT_EQ(fv::endedByRole(1), std::nullopt);
}

TEST(EndReasons, SetsAndLateReports)
{
    EXPECT_TRUE(fv::isServiceOwnedReason(s(" host_rejected ")));
    EXPECT_TRUE(fv::isServiceOwnedReason(s("account_suspended")));
    EXPECT_FALSE(fv::isServiceOwnedReason(s("host_stopped")));
    // The second argument is the role reporting late. Reasons that would be read as its own doing
    // become the plain stop of the other role: app_closed from the host turns into
    // controller_stopped.
    EXPECT_EQ(fv::lateReportReason(s("app_closed"), s("host")), s("controller_stopped"));
    EXPECT_EQ(fv::lateReportReason(s("relay_required"), s("controller")), s("host_stopped"));
    EXPECT_EQ(fv::lateReportReason(s("connection_lost"), s("host")), s("connection_lost"));
    // A reason that needs no replacement comes back untouched, its spaces included, so the result
    // is not trimmed.
    EXPECT_EQ(fv::lateReportReason(s(" other "), s("host")), s(" other "));
    EXPECT_TRUE(fv::knownEndReason(s(" relay_required ")));
    EXPECT_FALSE(fv::knownEndReason(s("relay")));
}

TEST(EndReasons, TextFromTheWire)
{
    // A run of white space, line breaks and separators included, becomes one space, so the text
    // fits on one line.
    EXPECT_EQ(fv::endReasonText("line one\nline\ttwo  \u2028 three"), s("line one line two three"));
    EXPECT_EQ(fv::endReasonText(Json()), s(""));
    EXPECT_EQ(fv::endReasonText(12), s("12"));
    // The limit is 160 bytes of UTF-8, not characters, which shows only once the text is not
    // ASCII.
    EXPECT_EQ(fv::endReasonText(std::string(200, 'a')), QString(160, u'a'));
    // 100 characters of two UTF-8 bytes each: the first 80.
    QString twoByte(100, QChar(0x00E9));
    EXPECT_EQ(fv::endReasonText(twoByte.toStdString()), QString(80, QChar(0x00E9)));
    // Four-byte characters are never split: 40 fit in 160 bytes, after one ASCII letter only 39.
    QString emoji;
    for (int i = 0; i < 50; ++i)
        emoji += QString::fromUcs4(U"\U0001F600", 1);
    // The size counts UTF-16 units: 40 characters of two units each are 80.
    EXPECT_EQ(fv::endReasonText(emoji.toStdString()).size(), 80);
    // One byte and 39 times 4 make 157; a further character would need 161. The 78 units kept are
    // those 39 surrogate pairs.
    EXPECT_EQ(fv::endReasonText(QString(u"a" + emoji).toStdString()), QString(u"a" + emoji.left(78)));
}

// Sleeps for an hour of the manual clock. The test moves it by 6 seconds in all, so this closer is
// still waiting when the test ends.
QCoro::Task<void> never(fv::ManualClock& clock)
{
    co_await clock.sleep(3600 * 1000);
}

TEST(CloseResources, EachCloserGetsThreeSeconds)
{
    // Time moves only through advance(), so the deadlines can be checked to the millisecond
    // without real waiting.
    fv::ManualClock clock;
    QStringList order;
    int lateFinished = 0;
    std::vector<fv::Closer> closers;
    // Needs 5 seconds, more than its share. It is given up at 3000 ms but not cancelled, so it
    // wakes at 5000 ms while the last closer is being waited for.
    closers.push_back([&]() -> QCoro::Task<void> {
        order << QStringLiteral("slow");
        co_await clock.sleep(5000);
        ++lateFinished;
    });
    closers.push_back([&]() -> QCoro::Task<void> {
        order << QStringLiteral("quick");
        co_return;
    });
    closers.push_back([&]() -> QCoro::Task<void> {
        order << QStringLiteral("failing");
        throw std::runtime_error("socket already gone");
        // Never reached, but the keyword makes the lambda a coroutine. The exception then travels
        // inside the task and appears where it is awaited, not at the call.
        co_return;
    });
    closers.push_back([&]() { return never(clock); });

    // Stays empty until closeResources has returned, so it also shows whether the whole run is
    // over.
    std::optional<std::vector<fv::CloseFailure>> result;
    // The coroutine uses the lambda's captures after it suspends, so the lambda needs a name and
    // must live until the run has ended.
    auto run = [&]() -> QCoro::Task<void> { result = co_await fv::closeResources(std::move(closers), clock); };
    auto task = run();
    // The task starts at once and runs up to the first wait. The closers go one after another, so
    // the second has not begun.
    EXPECT_EQ(order, QStringList{QStringLiteral("slow")});
    clock.advance(2999);
    EXPECT_EQ(order.size(), 1);
    // At exactly 3000 ms the slow closer is given up. The next two finish without waiting, so this
    // single step runs both and starts the fourth, whose own limit then ends at 6000 ms.
    clock.advance(1);
    EXPECT_EQ(order, (QStringList{QStringLiteral("slow"), QStringLiteral("quick"), QStringLiteral("failing")}));
    EXPECT_FALSE(result);
    clock.advance(3000);
    ASSERT_TRUE(result);
    // Four closers leave three failures, since the quick one reports nothing. The index is the
    // place in the list given, hence 0, 2 and 3, and a failure does not stop the closers after it.
    ASSERT_EQ(result->size(), 3u);
    EXPECT_EQ((*result)[0].index, 0);
    EXPECT_TRUE((*result)[0].timedOut);
    EXPECT_EQ((*result)[1].index, 2);
    EXPECT_FALSE((*result)[1].timedOut);
    EXPECT_TRUE((*result)[1].message.contains(u"socket already gone"));
    EXPECT_EQ((*result)[2].index, 3);
    EXPECT_TRUE((*result)[2].timedOut);
    // The late closer still finishes on its own.
    EXPECT_EQ(lateFinished, 1);
}

TEST(CloseResources, NoFailuresWhenAllFinish)
{
    fv::ManualClock clock;
    // The second closer is empty. It is passed over and does not count as a failure.
    std::vector<fv::Closer> closers{[]() -> QCoro::Task<void> { co_return; }, {}};
    // The clock is not moved here, so the result must come without any time passing.
    const auto failures = fvtest::await(fv::closeResources(std::move(closers), clock));
    EXPECT_TRUE(failures.empty());
}

} // namespace
