#pragma once

#include <QString>

#include <stdexcept>

// A command that did not do all it was asked: main prints its message on
// standard error and exits with status 1.
class CommandError : public std::runtime_error
{
public:
    explicit CommandError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};
