#pragma once

#include "lumatra_swir/error/error.h"

#include <string>

namespace lumatra_swir::serials {

// Errors of camera discovery and correction-data retrieval. The background
// tasks catch them at their top and turn them into log lines and results.
// Without a kind of their own they are about files and folders (an archive
// or an installed file that cannot be written, a lock in use).
class Error : public lumatra_swir::Error
{
public:
    explicit Error(const std::string &message, Kind kind = Kind::FileSystem)
        : lumatra_swir::Error(kind, message)
    {}
};

// The server could not be asked or answered unusably ("list request failed.",
// HTTP status errors, time-outs, broken transfers).
class ConnectionError : public Error
{
public:
    explicit ConnectionError(const std::string &message) : Error(message, Kind::Network) {}
};

// The SDK parameter file could not be read, parsed or written.
class ParameterFileError : public Error
{
public:
    explicit ParameterFileError(const std::string &message) : Error(message) {}
};

// A correction-data archive could not be unpacked.
class ArchiveError : public Error
{
public:
    explicit ArchiveError(const std::string &message) : Error(message, Kind::Input) {}
};

// The server address or share code (built in, or from the environment)
// cannot be used: refused before anything is sent.
class ConfigurationError : public Error
{
public:
    explicit ConfigurationError(const std::string &message) : Error(message, Kind::Usage) {}
};

} // namespace lumatra_swir::serials
