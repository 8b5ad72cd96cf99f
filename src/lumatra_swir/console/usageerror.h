#pragma once

#include <QString>

#include <stdexcept>

namespace lumatra_swir::console {

// A command line that a program cannot carry out (an unknown command, a
// missing argument): the programs say why on standard error and end with
// exit status 2.
class UsageError : public std::runtime_error
{
public:
    explicit UsageError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

} // namespace lumatra_swir::console
