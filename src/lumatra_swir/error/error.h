#pragma once

#include <QString>

#include <exception>
#include <stdexcept>
#include <string>

namespace lumatra_swir {

// The root of every error this program throws. Each layer's errors derive
// from it (serials::Error, client::Error, http::HttpError, formats::IniError,
// olvix::Error, ...) and say what kind of failure they are, so that the
// window and both command lines can treat and show them alike.
//
// An error carries a sentence for the user and, where there is one, the
// technical detail behind it (a system's or library's own text). message()
// joins them; what() is message() in UTF-8, so that code that knows only
// std::exception still gets the whole text.
class Error : public std::runtime_error
{
public:
    enum class Kind
    {
        Usage,      // a command line, setting or argument that cannot be used
        Input,      // a file or archive that was given or found is unusable
        FileSystem, // a file or folder cannot be read, written or removed
        Network,    // the server or a proxy cannot be reached, or the exchange broke off
        Server,     // the server answered, but not as the program needs
        Camera,     // camera discovery failed
        Stopped,    // stopped on request
        Internal,   // the program's own parts (a library that lacks what it needs)
    };

    Error(Kind kind, const QString &sentence, const QString &detail = {});
    // For the many places that compose the whole message as UTF-8.
    Error(Kind kind, const std::string &message);
    Error(Kind kind, const char *message) : Error(kind, std::string(message)) {}

    Kind kind() const { return m_kind; }
    const QString &sentence() const { return m_sentence; }
    const QString &detail() const { return m_detail; }
    // The sentence, then ": " and the detail when there is one.
    QString message() const;

private:
    Kind m_kind;
    QString m_sentence;
    QString m_detail;
};

// How the window and the command lines show a failure: message() for the
// program's own errors, the UTF-8 text of what() for any other exception.
QString shownText(const std::exception &error);

// The exit status a command line ends with for `error`: 2 for Usage, else 1.
int exitStatus(const Error &error);

} // namespace lumatra_swir
