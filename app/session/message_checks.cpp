/*
 * Decides whether clipboard and permission messages from the other desk are well formed, and
 * whether clipboard text may flow at all. The two questions are separate: a valid message says
 * nothing about the right to use it, so a caller needs both answers. Lookups use find() and types
 * are tested before values are read, so malformed input yields false.
 */
#include "session/message_checks.h"
#include "text/capability.h"

#include "service/link_timing.h"
#include "text/text_rules.h"

#include <nlohmann/json.hpp>

namespace fv {

namespace {

// Text of `min` to `max` UTF-16 code units.
bool textOfLength(const nlohmann::ordered_json& value, qsizetype min, qsizetype max)
{
    if (!value.is_string())
        return false;
    const qsizetype size = jsonText(value).size();
    return size >= min && size <= max;
}

} // namespace

bool validClipboard(const nlohmann::ordered_json& message)
{
    if (!message.is_object())
        return false;
    const auto id = message.find("id");
    if (id == message.end() || !textOfLength(*id, 1, 128))
        return false;
    const auto text = message.find("text");
    // This limit is in stored UTF-8 bytes, unlike the UTF-16 lengths of the ids: 16,384 letters
    // "a" fit, but only 8,192 letters "é". The reference avoids copying the text.
    if (text == message.end() || !text->is_string() || text->get_ref<const std::string&>().size() > 16384)
        return false;
    const auto reply = message.find("inReplyTo");
    if (reply != message.end() && !reply->is_null() && !textOfLength(*reply, 0, 128))
        return false;
    return true;
}

bool clipboardAllowed(const QStringList& capabilities, bool sessionActive, bool isHost, bool outgoing)
{
    if (!sessionActive)
        return false;
    // The flags are equal when the host sends or the controller receives, and both mean host to
    // controller, hence the read right. Unequal flags mean the opposite direction.
    return capabilities.contains(isHost == outgoing ? wireName(Capability::clipboardRead)
                                                    : wireName(Capability::clipboardWrite));
}

bool validPermissionHint(const nlohmann::ordered_json& message)
{
    if (!message.is_object())
        return false;
    const auto v = message.find("v");
    if (v == message.end() || !v->is_number() || *v != 1)
        return false;
    const auto type = message.find("type");
    if (type == message.end() || *type != "permission")
        return false;
    const auto epoch = message.find("permissionEpoch");
    if (epoch == message.end())
        return false;
    const auto whole = wholeNumber(*epoch);
    // A value that is no whole number gives an empty result, which must be ruled out before it is
    // dereferenced.
    if (!whole || *whole < 0)
        return false;
    const auto capabilities = message.find("capabilities");
    if (capabilities == message.end() || !capabilities->is_array() || capabilities->size() > 8)
        return false;
    for (const auto& name : *capabilities) {
        if (!textOfLength(name, 1, 64))
            return false;
    }
    return true;
}

} // namespace fv
