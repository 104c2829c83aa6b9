// The service's HTTP answers as the desk reads them. The input is a list of answers separated
// by lines "--"; each starts with a line "<path> <status> [<content type>]" and its body
// follows. The desk registers, reads the service's configuration, goes online, refreshes its
// address book and history, and runs the account's calls (details, sign-in, deletion), each
// request answered by the answer given for its path (the memory service's own otherwise).
// Each body is also read by the readers of the answers it may be (registration, configuration,
// account, devices, deletion, missed requests, announcement, session list). A bad answer fails
// its call with a clear error; none may crash the desk.
#include "offline_desk.h"

#include "desk/announcements.h"
#include "desk/missed_requests.h"
#include "service/account_state.h"
#include "service/account_texts.h"
#include "service/api_error.h"
#include "service/service_api.h"
#include "session/session_state.h"
#include "wire/bounded_json.h"

#include <cstddef>
#include <cstdint>
#include <map>

namespace {

using fvfuzz::Json;

// Every reader of an answer on one body: each refuses what it cannot use and nothing else.
void readAll(const Json& body)
{
    try {
        const fv::Registration registration = fv::parseRegistration(body);
        fvfuzz::check(!registration.deviceId || !registration.deviceId->isEmpty());
    } catch (const fv::FormatError&) {
    }
    const fv::AuthConfig config = fv::parseAuthConfig(body);
    fvfuzz::check(config.codeLength > 0 && config.codeTTLSeconds > 0);
    fv::parseAccountInfo(body);
    fv::AccountDevice::fromJson(body);
    fv::parseMe(body);
    fv::twoStepEnabledOf(body);
    fv::parseAccountDeletion(body);
    fv::parseMissed(body);
    fv::Announcement::fromJson(body, QStringLiteral("http://127.0.0.1:18640"));
    try {
        const Json sessions = fv::checkedSessionList(body);
        fvfuzz::check(sessions.is_array());
        for (const Json& session : sessions)
            fv::SessionState::fromService(session, QStringLiteral("dev-1"));
    } catch (const fv::ClientError&) {
    }
}

std::map<QString, fv::HttpAnswer> answersOf(std::string_view text)
{
    std::map<QString, fv::HttpAnswer> answers;
    std::optional<QString> path;
    fv::HttpAnswer answer;
    bool bodyStarted = false;
    const auto finish = [&] {
        if (path)
            answers[*path] = answer;
        path.reset();
        answer = {};
        bodyStarted = false;
    };
    fvfuzz::forEachLine(text, [&](std::string_view line) {
        if (line == "--") {
            finish();
            return;
        }
        if (!path) {
            const QStringList parts = QString::fromUtf8(line.data(), qsizetype(line.size())).split(QLatin1Char(' '));
            path = parts.value(0);
            answer.status = parts.value(1).toInt();
            answer.contentType = parts.size() > 2 ? parts.value(2).toUtf8() : QByteArray("application/json");
            return;
        }
        if (std::exchange(bodyStarted, true))
            answer.body += '\n';
        answer.body += fvfuzz::bytesOf(line);
    });
    finish();
    return answers;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fvfuzz::startApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::map<QString, fv::HttpAnswer> answers = answersOf({reinterpret_cast<const char*>(data), size});
    for (const auto& [path, answer] : answers)
        if (const auto body = fv::wire::parseBoundedJson<Json>(answer.body.toStdString()))
            readAll(*body);

    fvfuzz::OfflineDesk desk;
    desk.answer = [&answers](const fvtest::Recorded& r) -> std::optional<fv::HttpAnswer> {
        const auto it = answers.find(r.path.section(QLatin1Char('?'), 0, 0));
        return it == answers.end() ? std::nullopt : std::optional<fv::HttpAnswer>(it->second);
    };
    desk.goOnline();
    fv::AccountState& account = desk.desk().accountState();
    // A call the answer makes fail fails on its own; the next one still runs.
    const auto run = [&desk](QCoro::Task<void> task) {
        fv::startDetached(std::move(task), [](std::exception_ptr) {});
        desk.settle();
    };
    run(desk.desk().refresh());
    run(account.refreshAccount());
    run(account.startSignIn(QStringLiteral("ana@example.test")));
    run(account.verifySignIn(QStringLiteral("123456")));
    run(account.requestDeletionCode());
    return 0;
}
