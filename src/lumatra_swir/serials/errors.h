#pragma once

#include <stdexcept>

namespace lumatra_swir::serials {

// Errors of camera discovery and correction-data retrieval. The background
// tasks catch them at their top and turn them into log lines and results.
class Error : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The server could not be asked or answered unusably ("list request failed.",
// HTTP status errors, time-outs, broken transfers).
class ConnectionError : public Error
{
public:
    using Error::Error;
};

// The SDK parameter file could not be read, parsed or written.
class ParameterFileError : public Error
{
public:
    using Error::Error;
};

// A correction-data archive could not be unpacked.
class ArchiveError : public Error
{
public:
    using Error::Error;
};

} // namespace lumatra_swir::serials
