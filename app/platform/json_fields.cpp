/*
 * Checks the type of a JSON value before each access, so that an unexpected shape ends in an empty
 * result and not in an exception from the library. The list lookup by key hands the member it
 * found to the plain list reader and so takes over its filtering: {"a": ["x", 1, "y"]} read at "a"
 * gives x and y.
 */
#include "platform/json_fields.h"

#include <nlohmann/json.hpp>

namespace fv {

std::optional<QString> textAt(const nlohmann::ordered_json& object, const char* key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

QStringList textsIn(const nlohmann::ordered_json& list)
{
    QStringList out;
    if (!list.is_array())
        return out;
    for (const auto& item : list)
        if (item.is_string())
            out << QString::fromStdString(item.get<std::string>());
    return out;
}

QStringList textsAt(const nlohmann::ordered_json& object, const char* key)
{
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    return it == object.end() ? QStringList() : textsIn(*it);
}

nlohmann::ordered_json jsonTexts(const QStringList& texts)
{
    // Made an array explicitly, so that an empty list gives [] and not null.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const QString& text : texts)
        out.push_back(text.toStdString());
    return out;
}

} // namespace fv
