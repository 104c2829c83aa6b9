#include "platform/method_channel.h"
#include "support/async_test.h"

#include <gtest/gtest.h>

using namespace fv;

TEST(MethodChannel, AnswersValueErrorOrNotImplemented)
{
    MethodChannel channel(QStringLiteral("com.farolivent/test"));
    EXPECT_EQ(fvtest::await(channel.invoke(QStringLiteral("x"))).kind, MethodResult::Kind::NotImplemented);

    channel.setHandler([](QString method, QVariant args) -> QCoro::Task<MethodResult> {
        if (method == QLatin1String("echo"))
            co_return MethodResult::success(args.toMap().value(QStringLiteral("text")));
        if (method == QLatin1String("boom"))
            throw std::runtime_error("bad");
        co_return MethodResult::error(QStringLiteral("UNAVAILABLE"), QStringLiteral("No window"));
    });
    auto echo = fvtest::await(
        channel.invoke(QStringLiteral("echo"), QVariantMap{{QStringLiteral("text"), QStringLiteral("hi")}}));
    EXPECT_TRUE(echo.isSuccess());
    EXPECT_EQ(echo.value.toString(), QStringLiteral("hi"));
    auto err = fvtest::await(channel.invoke(QStringLiteral("minimize")));
    EXPECT_EQ(err.code, QStringLiteral("UNAVAILABLE"));
    EXPECT_EQ(err.message, QStringLiteral("No window"));
    EXPECT_EQ(fvtest::await(channel.invoke(QStringLiteral("boom"))).code, QStringLiteral("EXCEPTION"));
}

TEST(MethodChannels, OneChannelPerName)
{
    auto& channels = MethodChannels::instance();
    EXPECT_EQ(channels.channel(MethodChannels::window), channels.channel(QStringLiteral("com.farolivent/window")));
    EXPECT_NE(channels.channel(MethodChannels::window), channels.channel(MethodChannels::attention));
}
