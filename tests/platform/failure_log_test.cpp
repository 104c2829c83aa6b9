#include "platform/async.h"
#include "platform/failure_log.h"
#include "support/manual_clock.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace fv;

namespace {
// Collects the warnings of the failure log while it lives.
class CapturedLog {
public:
    CapturedLog()
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (type == QtWarningMsg && QLatin1String(context.category) == QLatin1String(lcFailures().categoryName()))
                s_lines << text;
        });
    }
    ~CapturedLog() { qInstallMessageHandler(m_previous); }
    const QStringList& lines() const { return s_lines; }

private:
    static inline QStringList s_lines;
    QtMessageHandler m_previous;
};

std::exception_ptr failure(const QString& text)
{
    return std::make_exception_ptr(std::runtime_error(text.toStdString()));
}

QCoro::Task<void> failing(Clock& clock, QString text)
{
    co_await clock.sleep(10);
    throw std::runtime_error(text.toStdString());
}

const QString kToken = QStringLiteral("q8Zr3vN1xYw7LmP0aT5sKd2Hj9Fb6Ue4Ci1Go8Rn3E");
} // namespace

TEST(FailureLog, SecretsInAFailureTextNeverReachTheLog)
{
    struct Case {
        const char* text;
        const char* secret;
        const char* kept;
    };
    const Case cases[] = {
        {"Error transferring http://127.0.0.1:4100/v1/devices?deviceId=42&token=tok3nValue - server replied: Forbidden",
         "tok3nValue", "server replied: Forbidden"},
        {"turn://alice:s3cretPass@127.0.0.1:3478 refused", "s3cretPass", "refused"},
        {"turn://alice:s3cretPass@127.0.0.1:3478 refused", "alice", "127.0.0.1:3478"},
        {R"(unexpected answer {"error":"bad","password":"hunter2"})", "hunter2", "unexpected answer"},
        {"Authorization: Bearer abc.def.ghi was refused", "abc.def.ghi", "was refused"},
        {"the pairing code=482913 expired", "482913", "expired"},
        {"deviceToken: 5f3a9e expired", "5f3a9e", "expired"},
        {"the service sent @TOKEN@ back", "@TOKEN@", "the service sent"},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text).replace(QStringLiteral("@TOKEN@"), kToken);
        const QString secret = QString::fromUtf8(c.secret).replace(QStringLiteral("@TOKEN@"), kToken);
        CapturedLog log;
        reportDetachedFailure(QStringLiteral("Posting the answer"))(failure(text));
        ASSERT_EQ(log.lines().size(), 1) << c.text;
        EXPECT_TRUE(log.lines()[0].startsWith(QStringLiteral("Posting the answer failed: ")))
            << log.lines()[0].toStdString();
        EXPECT_FALSE(log.lines()[0].contains(secret)) << log.lines()[0].toStdString();
        EXPECT_TRUE(log.lines()[0].contains(QString::fromUtf8(c.kept))) << log.lines()[0].toStdString();
    }
}

TEST(FailureLog, IdsAndReadableTextStayAsTheyAre)
{
    for (const char* text :
         {"session 0f8fad5b-d9cb-469f-a165-70867728950e ended: request_timeout", "desk 123 456 789 is not reachable",
          "POST /v1/sessions/0f8fad5b-d9cb-469f-a165-70867728950e/end failed with status 409",
          "the connection-was-reset-by-the-peer"}) {
        CapturedLog log;
        logFailure(QStringLiteral("Ending"), failure(QString::fromUtf8(text)));
        ASSERT_EQ(log.lines().size(), 1);
        EXPECT_EQ(log.lines()[0], QStringLiteral("Ending failed: ") + QString::fromUtf8(text));
    }
}

TEST(FailureLog, TasksAndHandlersWithoutAReporterOfTheirOwnAreLogged)
{
    ManualClock clock;
    CapturedLog log;
    startDetached(failing(clock, QStringLiteral("lost with token=") + kToken));
    OrderedQueue queue;
    queue.enqueue([&]() { return failing(clock, QStringLiteral("refused: ") + kToken); });
    clock.advance(10);
    ASSERT_EQ(log.lines().size(), 2);
    EXPECT_TRUE(log.lines()[0].contains(QStringLiteral("lost with token="))) << log.lines()[0].toStdString();
    EXPECT_TRUE(log.lines()[1].contains(QStringLiteral("refused: "))) << log.lines()[1].toStdString();
    for (const QString& line : log.lines())
        EXPECT_FALSE(line.contains(kToken)) << line.toStdString();
}
