#include "platform/preferences.h"
#include "support/memory_preferences.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace fv;

TEST(Preferences, IniKeepsTypesAndKeysWithSeparatorsAcrossReopen)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prefs.ini"));
    const QString endpointKey = QStringLiteral("identity:https://desk.example/a\\b%2F");
    {
        IniPreferences prefs(path);
        EXPECT_TRUE(prefs.setString(QStringLiteral("settings.theme"), QStringLiteral("true")));
        EXPECT_TRUE(prefs.setBool(QStringLiteral("settings.keepChat"), true));
        EXPECT_TRUE(prefs.setInt(QStringLiteral("n"), -42));
        EXPECT_TRUE(prefs.setDouble(QStringLiteral("x"), 0.25));
        EXPECT_TRUE(prefs.setStringList(QStringLiteral("list"), {QStringLiteral("a, b"), QStringLiteral("")}));
        EXPECT_TRUE(prefs.setString(endpointKey, QStringLiteral("v")));
        EXPECT_TRUE(prefs.setString(QStringLiteral("group/inner"), QStringLiteral("w")));
    }
    IniPreferences prefs(path);
    EXPECT_EQ(prefs.getString(QStringLiteral("settings.theme")), QStringLiteral("true"));
    EXPECT_EQ(prefs.getBool(QStringLiteral("settings.keepChat")), true);
    EXPECT_EQ(prefs.getInt(QStringLiteral("n")), -42);
    EXPECT_EQ(prefs.getDouble(QStringLiteral("x")), 0.25);
    EXPECT_EQ(prefs.getStringList(QStringLiteral("list")), (QStringList{QStringLiteral("a, b"), QString()}));
    EXPECT_EQ(prefs.getString(endpointKey), QStringLiteral("v"));
    EXPECT_EQ(prefs.getString(QStringLiteral("group/inner")), QStringLiteral("w"));
    EXPECT_TRUE(prefs.keys().contains(endpointKey));
    EXPECT_FALSE(prefs.keys().contains(QStringLiteral("group")));
    // The "/" did not create a group that a key "group" would read.
    EXPECT_FALSE(prefs.contains(QStringLiteral("group")));
}

TEST(Preferences, WrongTypeThrowsAndAbsentReadsAsNothing)
{
    QTemporaryDir dir;
    MemoryPreferences memory;
    IniPreferences ini(dir.filePath(QStringLiteral("prefs.ini")));
    for (Preferences* prefs : {static_cast<Preferences*>(&memory), static_cast<Preferences*>(&ini)}) {
        prefs->setString(QStringLiteral("k"), QStringLiteral("1"));
        EXPECT_THROW(prefs->getBool(QStringLiteral("k")), PreferenceTypeError);
        EXPECT_THROW(prefs->getInt(QStringLiteral("k")), PreferenceTypeError);
        EXPECT_EQ(prefs->getString(QStringLiteral("missing")), std::nullopt);
        EXPECT_TRUE(prefs->remove(QStringLiteral("k")));
        EXPECT_FALSE(prefs->contains(QStringLiteral("k")));
    }
}

TEST(Preferences, UntaggedHandWrittenValueReadsAsString)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prefs.ini"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[General]\nname=Office\n");
    f.close();
    IniPreferences prefs(path);
    EXPECT_EQ(prefs.getString(QStringLiteral("name")), QStringLiteral("Office"));
}
