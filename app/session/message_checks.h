#pragma once
// Checks applied to two control messages from the other desk before anything of them is used:
// a message that breaks a limit is dropped as a whole.
#include <nlohmann/json_fwd.hpp>

#include <QStringList>

namespace fv {

// A "clipboard" message: `id` text of 1 to 128 characters, `text` of at most 16,384 UTF-8
// bytes, `inReplyTo` absent, null or text of at most 128 characters.
bool validClipboard(const nlohmann::ordered_json& message);

// Whether clipboard text may flow: the session is active and holds "clipboard.read" for text
// flowing from the host to the controller, "clipboard.write" for the other way.
bool clipboardAllowed(const QStringList& capabilities, bool sessionActive, bool isHost, bool outgoing);

// A "permission" message: an object with `v` 1, `type` "permission", a whole `permissionEpoch`
// of at least 0, and `capabilities` a list of at most 8 texts of 1 to 64 characters.
bool validPermissionHint(const nlohmann::ordered_json& message);

} // namespace fv
