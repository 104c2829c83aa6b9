#pragma once
// The failures the client object raises and the helpers that classify them: `ApiError` for a
// failed call of the service's HTTP API, `KeyringUnavailable` for a secure store that failed,
// state, argument and format errors, connection-level network errors, and the texts shown
// to the user for any failure.
#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>
#include <exception>
#include <optional>

namespace fv {

// Base of the client's own failures: a finished English text.
class ClientError : public std::exception {
public:
    explicit ClientError(QString text) : m_text(std::move(text)), m_utf8(m_text.toUtf8()) {}
    const QString& text() const { return m_text; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_text;
    QByteArray m_utf8;
};

// A failure status of the HTTP API, or a success answer that could not be read.
class ApiError : public ClientError {
public:
    ApiError(int status, std::optional<QString> code, std::optional<nlohmann::ordered_json> body,
             std::optional<int> retryAfter, std::optional<QString> cause, QString message)
        : ClientError(message), status(status), code(std::move(code)), body(std::move(body)),
          retryAfter(retryAfter), cause(std::move(cause)), message(std::move(message))
    {
    }
    int status;
    std::optional<QString> code;
    std::optional<nlohmann::ordered_json> body;
    std::optional<int> retryAfter;
    std::optional<QString> cause;
    QString message;
};

// The secure store failed (locked, unreachable or refusing to write).
class KeyringUnavailable : public ClientError {
public:
    KeyringUnavailable();
    static QString defaultText();
};

// An operation refused in the current state.
class StateError : public ClientError {
public:
    using ClientError::ClientError;
};

// An argument that the operation cannot take.
class ArgumentError : public ClientError {
public:
    using ClientError::ClientError;
};

// Bytes or text that are not what they must be (bad character encoding, bad JSON, a value of
// the wrong type).
class FormatError : public ClientError {
public:
    using ClientError::ClientError;
};

// A failure below the HTTP status: the connection could not be made or broke.
class NetworkError : public ClientError {
public:
    enum class Kind { Socket, Http, Tls, Protocol, WebSocket };
    NetworkError(Kind kind, QString text) : ClientError(std::move(text)), kind(kind) {}
    Kind kind;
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
