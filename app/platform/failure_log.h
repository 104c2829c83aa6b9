#pragma once
// Failures that no caller sees: a task started and not awaited, a handler of an ordered queue,
// a best-effort step. Each is logged (category "farolivent.failures") with a context saying
// what was running and the failure's readable text. Exception texts may quote an address, a
// frame or an answer of the service, so anything in them that looks like a secret is masked
// before it reaches the log: the value of a token, password, code, key or credential field,
// credentials and query values of an address, bearer values, and long opaque strings of
// letters and digits such as tokens and keys.
#include <QLoggingCategory>
#include <QString>
#include <exception>
#include <functional>

namespace fv {

Q_DECLARE_LOGGING_CATEGORY(lcFailures)

using ErrorReporter = std::function<void(std::exception_ptr)>;

// Logs "<context> failed: <masked text of error>" as a warning.
void logFailure(const QString& context, std::exception_ptr error);

// A reporter for startDetached() and OrderedQueue that logs each failure under `context`.
ErrorReporter reportDetachedFailure(QString context);

// `text` with every part that looks like a secret replaced by "***".
QString maskSecrets(QString text);

} // namespace fv
