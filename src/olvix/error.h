#pragma once

#include <QString>

#include <stdexcept>

namespace olvix {

// Every failure of the camera SDK: a camera that cannot be opened (the end of
// an enumeration, too), read or closed. The message says what happened.
class Error : public std::runtime_error
{
public:
    explicit Error(const QString &message) : std::runtime_error(message.toStdString()) {}
};

} // namespace olvix
