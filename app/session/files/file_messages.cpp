/*
 * Builds the files channel's text frames as JSON and reads incoming ones back. The builders start
 * from one shared head and add their own fields; frameText then turns the object into text.
 * Incoming text goes through readFileFrame, whose result can be queried with messageType and
 * stringField, while ours compares a value with a transfer id.
 */
#include "session/files/file_messages.h"

#include "platform/errors.h"

#include <wire/bounded_json.h>

namespace fv::files {

namespace {

Json head(const char* type, const QString& transferId)
{
    // The JSON type keeps insertion order, so these three members come first and later fields
    // follow as they are added.
    Json message = Json::object();
    message["v"] = 1;
    message["type"] = type;
    message["transferId"] = transferId.toStdString();
    return message;
}

} // namespace

Json offerMessage(const QString& transferId, const QString& name, qint64 size, const QString& sha256)
{
    Json message = head("file.offer", transferId);
    message["name"] = name.toStdString();
    message["size"] = size;
    message["sha256"] = sha256.toStdString();
    return message;
}

Json acceptMessage(const QString& transferId)
{
    return head("file.accept", transferId);
}

Json rejectMessage(const QString& transferId, const QString& reason)
{
    Json message = head("file.reject", transferId);
    message["reason"] = reason.toStdString();
    return message;
}

Json completeMessage(const QString& transferId)
{
    return head("file.complete", transferId);
}

Json resultMessage(const QString& transferId, bool ok, bool next, const QString& error)
{
    Json message = head("file.result", transferId);
    message["ok"] = ok;
    // For example, ok true with next true writes both and drops any error text; ok false with next
    // false writes ok and error.
    if (next)
        message["next"] = true;
    if (!ok)
        message["error"] = error.toStdString();
    return message;
}

Json savedMessage(const QString& transferId)
{
    Json message = head("file.saved", transferId);
    message["folder"] = "downloads";
    return message;
}

Json notSavedMessage(const QString& transferId)
{
    Json message = head("file.error", transferId);
    message["code"] = "save_failed";
    message["error"] = "File not saved";
    return message;
}

Json cancelMessage(const QString& transferId)
{
    return head("file.cancel", transferId);
}

QString frameText(const Json& message)
{
    // Invalid UTF-8 turns into the replacement character here; the default handler would throw.
    return QString::fromStdString(message.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::optional<Json> readFileFrame(const QString& text)
{
    // Tested before parsing, so an overlong frame is ignored even when it is not JSON.
    if (text.size() > maxTextFrame)
        return std::nullopt;
    std::optional<Json> message = wire::parseBoundedJson<Json>(text.toStdString());
    if (!message || !message->is_object())
        throw FormatError(QStringLiteral("A file message from your partner could not be used."));
    const auto v = message->find("v");
    // The comparison is numeric: 1 and 1.0 pass, while the string "1" is ignored.
    if (v == message->end() || !v->is_number() || *v != 1)
        return std::nullopt;
    return message;
}

QString messageType(const Json& message)
{
    return stringField(message, "type").value_or(QString());
}

std::optional<QString> stringField(const Json& message, const char* key)
{
    const auto it = message.find(key);
    if (it == message.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

bool ours(const Json& value, const std::optional<QString>& id)
{
    // An empty string does not match even an empty id.
    return id && value.is_string() && !value.get<std::string>().empty()
        && QString::fromStdString(value.get<std::string>()) == *id;
}

} // namespace fv::files
