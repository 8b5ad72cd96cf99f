#pragma once

#include <QString>

#include <stdexcept>

namespace lumatra_swir::formats {

// An INI file that cannot be read, parsed or written, or a look-up or change
// that its rules refuse. The message names the file and, for reading, the
// line and what is wrong with it.
class IniError : public std::runtime_error
{
public:
    explicit IniError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

} // namespace lumatra_swir::formats
