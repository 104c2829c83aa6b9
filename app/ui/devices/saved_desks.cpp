/*
 * Checks a typed name and desk ID before saving and words the service's refusal. The desk ID is
 * normalised once, and that form goes through the format check, the own-ID check and the
 * address-book search. Address-book members are read through entryText, so a missing or oddly
 * typed member becomes "" and does not throw.
 */
#include "ui/devices/saved_desks.h"

#include "service/api_error.h"
#include "text/desk_ids.h"

#include <nlohmann/json.hpp>

namespace fv {

using Json = nlohmann::ordered_json;

QString entryText(const Json& entry, const char* key)
{
    if (!entry.is_object())
        return {};
    const auto it = entry.find(key);
    if (it == entry.end())
        return {};
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    // An ID stored as the number 123456789 becomes "123456789" and so still matches a typed ID.
    if (it->is_number())
        return QString::fromStdString(it->dump());
    return {};
}

std::optional<QString> savedDuplicate(const Json& addressBook, const QString& deskId,
                                      const std::optional<QString>& editedId)
{
    if (!addressBook.is_array())
        return std::nullopt;
    for (const Json& entry : addressBook) {
        if (!entry.is_object() || entryText(entry, "publicId") != deskId)
            continue;
        // The edited entry may keep its own ID; without this skip, renaming a desk would be
        // refused as a duplicate of itself.
        if (editedId && entryText(entry, "id") == *editedId)
            continue;
        // An entry without a name gives "", which still counts as a duplicate: only nullopt means
        // the ID is free.
        return entryText(entry, "name");
    }
    return std::nullopt;
}

SaveDeskErrors saveDeskErrors(const QString& name, const QString& deskIdText, const QString& ownId,
                              const Json& addressBook, const std::optional<QString>& editedId)
{
    const QString deskId = normalizeDeskId(deskIdText);
    // Only a well-formed ID is looked up; this desk's own ID is refused before the duplicate.
    const std::optional<QString> duplicate = deskIdError(deskId) ? std::nullopt
                                                                 : savedDuplicate(addressBook, deskId, editedId);
    SaveDeskErrors errors;
    errors.name = nameError(name);
    errors.deskId = deskIdError(deskId, ownId);
    // A malformed or own ID keeps its own message.
    if (!errors.deskId && duplicate)
        errors.deskId = QStringLiteral("Already saved as \"") + *duplicate + QStringLiteral("\".");
    return errors;
}

QString saveRefusedText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ApiError& refusal) {
        if (refusal.message == QLatin1String("Request fields are invalid"))
            return QStringLiteral("The service did not accept this name or ID. Use at most 80 characters and a "
                                  "nine-digit desk ID.");
    } catch (...) {
    }
    // Other errors, including an ApiError with a different message, leave the try block and end
    // here.
    return userMessage(error);
}

} // namespace fv
