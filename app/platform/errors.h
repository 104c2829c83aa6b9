#pragma once
// The client's own failures: each carries a finished English text for the user. A secure
// store that failed, an operation refused in the current state, a bad argument, unreadable
// bytes, and a connection that could not be made or broke.
#include <QByteArray>
#include <QString>
#include <exception>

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

} // namespace fv
