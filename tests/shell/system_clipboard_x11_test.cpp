// The desktop clipboard on X11 (Qt's xcb platform on the tests' display) against another X
// client, xclip: text goes both ways through the CLIPBOARD selection, PRIMARY is neither read
// nor written, and a clipboard without text reads as "".
#include "native/system_clipboard.h"
#include "support/async_test.h"

#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace fv;
using namespace fvtest;

namespace {

struct Xclip {
    QString output;
    bool ok = false;
};

// Runs xclip with `args`, feeding `input`; the event loop runs meanwhile so that this process
// can serve a selection it owns. xclip -i leaves a child that serves the selection it took.
Xclip xclip(const QStringList& args, const QByteArray& input = {})
{
    QProcess process;
    process.start(QStringLiteral("xclip"), args);
    if (!process.waitForStarted(5000))
        return {};
    if (!input.isNull())
        process.write(input);
    process.closeWriteChannel();
    if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, 10000)) {
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    return {QString::fromUtf8(process.readAllStandardOutput()),
            process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0};
}

class SystemClipboardX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X display";
        if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
            GTEST_FAIL() << "xclip is missing (scripts/setup installs it)";
    }
    SystemClipboard clipboard;
};

TEST_F(SystemClipboardX11, TextRoundTripsThroughTheClipboardSelectionOnly)
{
    const QStringList texts = {QStringLiteral("plain words"), QStringLiteral("Grüße, 東京 and 🙂 on\ntwo lines"),
                               QString(20000, u'é')};
    for (const QString& text : texts) {
        SCOPED_TRACE(text.left(20).toStdString());
        // From this application to the other client.
        clipboard.setText(text);
        const Xclip read = xclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")});
        ASSERT_TRUE(read.ok);
        EXPECT_EQ(read.output, text);
        // From the other client to this application.
        const QString back = text + QStringLiteral(" (back)");
        ASSERT_TRUE(
            xclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")}, back.toUtf8()).ok);
        EXPECT_TRUE(waitUntil([&] { return clipboard.text() == back; }, 10000))
            << clipboard.text().left(40).toStdString();
    }

    // PRIMARY is someone else's: its text is not read, and writing leaves it alone.
    ASSERT_TRUE(
        xclip({QStringLiteral("-selection"), QStringLiteral("primary"), QStringLiteral("-i")}, "selected words").ok);
    clipboard.setText(QStringLiteral("copied words"));
    EXPECT_EQ(clipboard.text(), QStringLiteral("copied words"));
    const Xclip primary = xclip({QStringLiteral("-selection"), QStringLiteral("primary"), QStringLiteral("-o")});
    ASSERT_TRUE(primary.ok);
    EXPECT_EQ(primary.output, QStringLiteral("selected words"));
}

TEST_F(SystemClipboardX11, AClipboardWithoutTextReadsAsEmpty)
{
    // A picture only.
    const QByteArray png = QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");
    ASSERT_TRUE(xclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                       QStringLiteral("image/png"), QStringLiteral("-i")},
                      png)
                    .ok);
    EXPECT_TRUE(waitUntil([&] { return clipboard.text().isEmpty(); }, 10000));
    // Taking the clipboard back ends the xclip that served the picture.
    clipboard.setText(QStringLiteral("done"));
    EXPECT_EQ(clipboard.text(), QStringLiteral("done"));
}

} // namespace
