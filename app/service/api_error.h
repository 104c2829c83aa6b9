#pragma once
// `ApiError` for a failed call of the service's HTTP API, the helpers that classify any of the
// client's failures, and the texts shown to the user for them.
#include "platform/errors.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>
#include <exception>
#include <optional>

namespace fv {

// A failure status of the HTTP API, or a success answer that could not be read.
class ApiError : public ClientError {
public:
    ApiError(int status, std::optional<QString> code, std::optional<nlohmann::ordered_json> body,
             std::optional<int> retryAfter, std::optional<QString> cause, QString message)
        : ClientError(message), status(status), code(std::move(code)), body(std::move(body)), retryAfter(retryAfter),
          cause(std::move(cause)), message(std::move(message))
    {
    }
    int status;
    std::optional<QString> code;
    std::optional<nlohmann::ordered_json> body;
    std::optional<int> retryAfter;
    std::optional<QString> cause;
    QString message;
};

// Whether a failure is worth a reconnect: a network, TLS, protocol or WebSocket failure, a
// time-out, or an ApiError of status 500 or more, 429 or 408.
bool retryableConnectError(std::exception_ptr error);
// A connection-level failure (retryable, ApiError aside).
bool connectionLevelError(std::exception_ptr error);

// The service's own wording of an ApiError when it sent one, else `fallback`.
QString serviceText(const ApiError& error, const QString& fallback);

// The text of an answer or frame of the service that could not be read (not text, not JSON,
// nested too deep, of the wrong shape); the parser's own wording is never shown.
QString unreadableAnswerText();

// The one text shown for any failure, in the current language.
QString userMessage(std::exception_ptr error);

// The text of a failed connection to `endpoint`.
QString connectErrorMessage(std::exception_ptr error, const QString& endpoint);

// Where a blocked desk may write to; a build setting.
QString supportEmail();
// "This desk is blocked. Write to <support>."
QString blockedFallbackText();

} // namespace fv
