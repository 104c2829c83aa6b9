#pragma once
// Lets a failing check name the text it was about.
#include <QString>
#include <ostream>

inline std::ostream& operator<<(std::ostream& os, const QString& text)
{
    return os << text.toStdString();
}
