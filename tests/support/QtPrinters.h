#pragma once

// Lets GoogleTest print Qt values in failure messages; included into every test source by tests/CMakeLists.txt.
#include <QByteArray>
#include <QString>

#include <ostream>

inline std::ostream& operator<<(std::ostream& os, const QString& value)
{
    return os << value.toStdString();
}

inline std::ostream& operator<<(std::ostream& os, const QByteArray& value)
{
    return os << value.toStdString();
}
