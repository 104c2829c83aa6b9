#pragma once
// The rules of the saved-desk dialog: what a typed name and desk ID are refused for before
// anything is sent, and the text of a refusal by the service.
#include <nlohmann/json_fwd.hpp>

#include <QString>
#include <exception>
#include <optional>

namespace fv {

// An address-book or history member as text: a string as it is, a number as written, anything
// else (also a missing member) "".
QString entryText(const nlohmann::ordered_json& entry, const char* key);

// The name of the first address-book entry (a JSON object) saved under `deskId`, other than
// the entry being edited (`editedId`; none while saving a new desk, when every entry counts).
std::optional<QString> savedDuplicate(const nlohmann::ordered_json& addressBook, const QString& deskId,
                                      const std::optional<QString>& editedId);

struct SaveDeskErrors {
    std::optional<QString> name;
    std::optional<QString> deskId;
    bool any() const { return name || deskId; }
    bool operator==(const SaveDeskErrors&) const = default;
};

// What the dialog shows for the typed `name` and `deskIdText` (as the field shows it) before
// it sends anything: the name's error, and the desk ID's error, which is this desk's own ID
// (`ownId`), a malformed ID, or `Already saved as "X".` for an ID another entry holds.
SaveDeskErrors saveDeskErrors(const QString& name, const QString& deskIdText, const QString& ownId,
                              const nlohmann::ordered_json& addressBook, const std::optional<QString>& editedId);

// The line shown when the service refuses a save: its invalid-fields refusal in plain words,
// anything else as the failure's user message.
QString saveRefusedText(std::exception_ptr error);

} // namespace fv
