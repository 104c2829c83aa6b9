#pragma once
// Running the helper test double in tests: its environment, its request log, and the outcome
// of a helper request started now and finished later.
#include "media/input_helper_client.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>

namespace fvtest {

// Points the App at the test double (or at `program`) with a fresh request log.
class FakeHelperEnvironment {
public:
    explicit FakeHelperEnvironment(const QString& program = QStringLiteral(FAKE_INPUT_HELPER))
    {
        qputenv("FAROLIVENT_INPUT_HELPER", program.toLocal8Bit());
        qputenv("FAKE_INPUT_HELPER_LOG", logPath().toLocal8Bit());
        qunsetenv("FAKE_INPUT_HELPER_CAPABILITIES");
        qunsetenv("FAKE_INPUT_HELPER_IGNORE_STOP");
    }
    ~FakeHelperEnvironment()
    {
        for (const char* name : {"FAROLIVENT_INPUT_HELPER", "FAKE_INPUT_HELPER_LOG", "FAKE_INPUT_HELPER_CAPABILITIES",
                                 "FAKE_INPUT_HELPER_IGNORE_STOP"})
            qunsetenv(name);
    }
    QString logPath() const { return m_dir.filePath(QStringLiteral("requests.log")); }
    // Every line the double received so far (and its "argv" lines).
    QStringList log() const
    {
        QFile file(logPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The request lines of one type.
    QStringList requests(const QString& type) const
    {
        QStringList out;
        for (const auto& line : log())
            if (line.contains(QStringLiteral("\"type\":\"%1\"").arg(type)))
                out << line;
        return out;
    }

private:
    QTemporaryDir m_dir;
};

// The outcome of a request: its result, or the code and message of its failure.
struct Outcome {
    bool done = false;
    std::optional<nlohmann::ordered_json> result;
    QString code;
    QString message;
};

// Starts the task now and records how it ends.
inline std::shared_ptr<Outcome> start(QCoro::Task<nlohmann::ordered_json> task)
{
    auto outcome = std::make_shared<Outcome>();
    [](QCoro::Task<nlohmann::ordered_json> t, std::shared_ptr<Outcome> out) -> QCoro::Task<void> {
        try {
            out->result = co_await std::move(t);
        } catch (const fv::HelperError& e) {
            out->code = e.code;
            out->message = e.message;
        } catch (const std::exception& e) {
            out->code = QStringLiteral("OTHER");
            out->message = QString::fromUtf8(e.what());
        }
        out->done = true;
    }(std::move(task), outcome);
    return outcome;
}

} // namespace fvtest
