// A test double of farolivent-input: it speaks the helper's line protocol on standard input
// and output, without injecting anything. Tests steer it through requests of its own:
//   {"type":"script","replies":{"<type>":[<spec>, ...]}} queues replies for later requests
//   of that type, each spec one of
//     {"result": <any>}              an ok reply with that result
//     {"error": <any>}               an ok:false reply with that error member
//     {"okFalse": true}              an ok:false reply without an error member
//     {"raw": "<text>"}              that line as it is, "$ID" replaced by the request id
//     {"silent": true}               no reply at all
//     {"exit": <code>}               exit at once without a reply
// Without a queued reply: "capabilities" answers FAKE_INPUT_HELPER_CAPABILITIES (JSON) or a
// supported helper; "input" answers {"applied":true}; "consent" {"restoreToken":"fake-token"};
// "stop" answers and exits. FAKE_INPUT_HELPER_LOG names a file that gets every request line;
// (and first a line "argv" with its arguments);
// FAKE_INPUT_HELPER_IGNORE_STOP=1 makes it ignore "stop" and the end of its input.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <string>
#include <thread>

using Json = nlohmann::ordered_json;

namespace {

void reply(const std::string& line)
{
    std::cout << line << '\n' << std::flush;
}

void ok(const Json& id, const Json& result)
{
    Json r = Json::object();
    r["ok"] = true;
    r["requestId"] = id;
    r["result"] = result;
    reply(r.dump());
}

[[noreturn]] void idle()
{
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

} // namespace

int main(int argc, char** argv)
{
    bool protect = false;
    for (int i = 1; i < argc; ++i)
        protect = protect || std::string(argv[i]) == "--protect-pid";
    if (!protect)
        return 2;
    const char* logPath = std::getenv("FAKE_INPUT_HELPER_LOG");
    const char* ignore = std::getenv("FAKE_INPUT_HELPER_IGNORE_STOP");
    const bool ignoreStop = ignore && std::string(ignore) == "1";
    std::map<std::string, std::deque<Json>> script;
    if (logPath) {
        if (FILE* log = std::fopen(logPath, "a")) {
            std::fprintf(log, "argv");
            for (int i = 1; i < argc; ++i)
                std::fprintf(log, " %s", argv[i]);
            std::fprintf(log, "\n");
            std::fclose(log);
        }
    }

    std::string line;
    while (std::getline(std::cin, line)) {
        if (logPath) {
            if (FILE* log = std::fopen(logPath, "a")) {
                std::fprintf(log, "%s\n", line.c_str());
                std::fclose(log);
            }
        }
        const Json request = Json::parse(line, nullptr, false);
        if (!request.is_object())
            continue;
        const Json id = request.value("requestId", Json());
        const std::string type = request.value("type", std::string());
        if (type == "script") {
            for (auto& [name, specs] : request["replies"].items())
                for (auto& spec : specs)
                    script[name].push_back(spec);
            ok(id, Json::object());
            continue;
        }
        if (auto queued = script.find(type); queued != script.end() && !queued->second.empty()) {
            Json spec = queued->second.front();
            queued->second.pop_front();
            if (spec.contains("result")) {
                ok(id, spec["result"]);
            } else if (spec.contains("error") || spec.contains("okFalse")) {
                Json r = Json::object();
                if (spec.contains("error"))
                    r["error"] = spec["error"];
                r["ok"] = false;
                r["requestId"] = id;
                reply(r.dump());
            } else if (spec.contains("raw")) {
                std::string raw = spec["raw"].get<std::string>();
                if (auto at = raw.find("$ID"); at != std::string::npos)
                    raw.replace(at, 3, id.is_string() ? id.get<std::string>() : std::string());
                reply(raw);
            } else if (spec.contains("exit")) {
                return spec["exit"].get<int>();
            }
            continue;
        }
        if (type == "capabilities") {
            const char* caps = std::getenv("FAKE_INPUT_HELPER_CAPABILITIES");
            ok(id,
               caps ? Json::parse(caps)
                    : Json{{"displays", Json::array()}, {"guard", "none"}, {"reason", nullptr}, {"supported", true}});
        } else if (type == "input") {
            ok(id, Json{{"applied", true}});
        } else if (type == "consent") {
            ok(id, Json{{"restoreToken", "fake-token"}});
        } else if (type == "stop") {
            if (ignoreStop)
                continue;
            ok(id, Json::object());
            return 0;
        } else {
            ok(id, Json::object());
        }
    }
    if (ignoreStop)
        idle();
    return 0;
}
