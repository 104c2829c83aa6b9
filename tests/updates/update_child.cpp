// A copy of the app's update machinery as a program of its own, for the end-to-end update
// test: run from a folder install, it updates itself from the development service with the
// desk's updater and a test release key, quits with code 0 as the app does, and is started
// again by the relaunch wrapper. The successor finds the previous copy recorded and cleans it.
//
// Environment: FV_CHILD_ENDPOINT (the development service), FV_CHILD_RELEASE_KEY (Base64),
// FV_CHILD_STATE (a folder for the preferences, the update cache and the log), FV_CHILD_RUN
// ("automatic" for an automatic run; a manual one otherwise).
#include "desk/desk_updates.h"
#include "desk/release_lookup.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/preferences.h"
#include "service/client_timings.h"
#include "service/http_transport.h"
#include "service/service_api.h"
#include "updates/installation.h"
#include "updates/update_downloader.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

namespace {

class NoCredentials : public fv::ApiDesk {
public:
    QString endpoint;
    QString apiEndpoint() const override { return endpoint; }
    std::optional<fv::ApiCredential> deviceCredential() const override { return std::nullopt; }
    std::optional<fv::ApiCredential> accountCredential() const override { return std::nullopt; }
    void serviceWantsSignIn() override {}
    void serviceBlockedDesk(const QString&) override {}
};

void note(const QString& logPath, const QString& line)
{
    QFile log(logPath);
    if (log.open(QIODevice::WriteOnly | QIODevice::Append))
        log.write(line.toUtf8() + '\n');
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString state = qEnvironmentVariable("FV_CHILD_STATE");
    const QString logPath = state + QStringLiteral("/log");
    if (state.isEmpty())
        return 2;
    fv::IniPreferences preferences(state + QStringLiteral("/preferences.ini"));
    const QStringList arguments = app.arguments().mid(1);
    const bool successor = preferences.contains(QStringLiteral("updateLeftover"));

    NoCredentials desk;
    desk.endpoint = qEnvironmentVariable("FV_CHILD_ENDPOINT");
    fv::LinkTimings timings;
    fv::ServiceApi api(desk, std::make_shared<fv::QtHttpTransport>(fv::RealClock::instance()),
                       fv::RealClock::instance(), timings);
    const auto key = fv::releasePublicKey(qEnvironmentVariable("FV_CHILD_RELEASE_KEY"));
    const QString cache = state + QStringLiteral("/cache");

    fv::DeskUpdates updates(&preferences, [&] {
        fv::HostFacts facts = fv::HostFacts::current();
        return std::make_unique<fv::SelfUpdater>(fv::detectInstallation(facts), cache,
                                                 std::make_unique<fv::HttpUpdateDownloader>(fv::RealClock::instance()),
                                                 key);
    });
    updates.setFetchManifest([&api](fv::UpdatePackage package) { return fv::fetchRelease(api, package); });
    // Like the desk's exit for an update, the process lives on a little after the wrapper started
    // (the declines get 300 ms): the successor must not start meanwhile.
    updates.setInstallerParts([&] { QTimer::singleShot(300, &app, [] { QCoreApplication::exit(0); }); });
    const bool automatic = qEnvironmentVariable("FV_CHILD_RUN") == u"automatic";
    updates.prepareRun(automatic, arguments.contains(QStringLiteral("--background")));

    fv::startDetached([](fv::DeskUpdates* u, QStringList args, bool isSuccessor, QString log,
                         bool automaticRun) -> QCoro::Task<void> {
        note(log, (isSuccessor ? QStringLiteral("successor ") : QStringLiteral("started ")) + args.join(u' '));
        {
            auto starting = u->startUpdates(args);
            co_await std::move(starting);
        }
        if (isSuccessor) {
            note(log, QStringLiteral("cleaned"));
            QCoreApplication::exit(0);
            co_return;
        }
        fv::SelfUpdater& updater = u->updater();
        if (!updater.installation()) {
            note(log, QStringLiteral("no installation"));
            QCoreApplication::exit(3);
            co_return;
        }
        QObject::connect(&updater, &fv::SelfUpdater::changed, &updater, [&updater, log] {
            static fv::UpdateStage last = fv::UpdateStage::idle;
            if (updater.stage() != last)
                note(log, QStringLiteral("stage ") + fv::stageName(updater.stage()) + u' ' + updater.message());
            last = updater.stage();
        });
        auto running = updater.run(
            automaticRun, [] { return std::optional<QString>(); }, [](bool) {});
        co_await std::move(running);
        if (updater.stage() == fv::UpdateStage::failed)
            QCoreApplication::exit(4);
    }(&updates, arguments, successor, logPath, automatic));
    const int code = app.exec();
    note(logPath, QStringLiteral("exited ") + QString::number(code));
    return code;
}
