// The command line: accepted forms and the first error of each refused one.
#include "helper/arguments.h"

#include <gtest/gtest.h>

using namespace fv::input;

namespace {

// Both tests read the result as a variant: a string holds the error message, a vector holds the
// process ids.
ParsedArguments parse(std::vector<std::string> args)
{
    return parseArguments(args);
}

} // namespace

TEST(Arguments, UsageTextIsFourLines)
{
    EXPECT_EQ(kUsageText.size(), 258u);
    EXPECT_NE(kUsageText.back(), '\n');
}

TEST(Arguments, Refusals)
{
    // Messages are compared whole, with the refused value copied in unchanged: an empty value
    // leaves a trailing space, and " 5" gives two spaces in a row. 2147483648 is one above the
    // largest int32_t. 00000000001 has the value 1 but eleven digits and is refused, while the ten
    // digits of 0000000001 pass in AcceptedLists.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "--stdio is required"},
        {{"--stdio", "--stdio"}, "Unexpected argument --stdio"},
        {{"--stdio", "--protect-pid"}, "--protect-pid needs a process id"},
        {{"--stdio", "--protect-pid", "--stdio"}, "Invalid process id --stdio"},
        {{"--stdio", "--protect-pid="}, "Invalid process id "},
        {{"--stdio", "--protect-pid", "0"}, "Invalid process id 0"},
        {{"--stdio", "--protect-pid", "-5"}, "Invalid process id -5"},
        {{"--stdio", "--protect-pid=+5"}, "Invalid process id +5"},
        {{"--stdio", "--protect-pid", "2147483648"}, "Invalid process id 2147483648"},
        {{"--stdio", "--protect-pid", "00000000001"}, "Invalid process id 00000000001"},
        {{"--stdio", "--protect-pid", " 5"}, "Invalid process id  5"},
        {{"--protect-pid", "12", "--verbose", "--stdio"}, "Unexpected argument --verbose"},
        {{"--stdio", "--protect-pid5"}, "Unexpected argument --protect-pid5"},
        {{"--stdio", "-stdio"}, "Unexpected argument -stdio"},
        {{"--protect-pid=7"}, "--stdio is required"},
    };
    for (const auto& [args, message] : cases) {
        const auto parsed = parse(args);
        // The assertion ends the test here, since std::get on the other alternative would throw.
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << message;
        EXPECT_EQ(std::get<std::string>(parsed), message);
    }
}

TEST(Arguments, AcceptedLists)
{
    EXPECT_EQ(std::get<std::vector<std::int32_t>>(parse({"--stdio"})), std::vector<std::int32_t>{});
    // Both spellings of the option mix freely around --stdio, and the ids keep their order and
    // duplicates: 1, 2147483647, 1.
    EXPECT_EQ(std::get<std::vector<std::int32_t>>(
                  parse({"--protect-pid", "0000000001", "--stdio", "--protect-pid=2147483647", "--protect-pid", "1"})),
              (std::vector<std::int32_t>{1, 2147483647, 1}));

    // The limit lies between 32 and 33 ids: the same list passes, then fails after one more.
    std::vector<std::string> args{"--stdio"};
    for (int i = 1; i <= 32; ++i)
        args.push_back("--protect-pid=" + std::to_string(i));
    EXPECT_EQ(std::get<std::vector<std::int32_t>>(parse(args)).size(), 32u);
    args.push_back("--protect-pid=33");
    EXPECT_EQ(std::get<std::string>(parse(args)), "Too many --protect-pid arguments");
}
