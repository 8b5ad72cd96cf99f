#pragma once

// Helpers shared by the file-server client's test suites.

#include "lumatra_swir/client/console.h"
#include "lumatra_swir/client/errors.h"
#include "lumatra_swir/client/fileserverclient.h"
#include "support/testfiles.h"
#include "support/testserver.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QtDebug>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

namespace clienttesting {

namespace client = lumatra_swir::client;
namespace testsupport = lumatra_swir::testsupport;
using testsupport::clearFolder;
using testsupport::contentOf;
using testsupport::writeFile;

// Runs `task` to its end on a nested event loop and hands back its result or
// throws its exception.
template<typename T> T await(QCoro::Task<T> task)
{
    std::optional<T> result;
    std::exception_ptr failure;
    const auto runner = [&]() -> QCoro::Task<> {
        try {
            result.emplace(co_await task);
        } catch (...) {
            failure = std::current_exception();
        }
    };
    QCoro::waitFor(runner());
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*result);
}

inline void await(QCoro::Task<> task)
{
    std::exception_ptr failure;
    const auto runner = [&]() -> QCoro::Task<> {
        try {
            co_await task;
        } catch (...) {
            failure = std::current_exception();
        }
    };
    QCoro::waitFor(runner());
    if (failure)
        std::rethrow_exception(failure);
}

// The exception of type E that `action` throws, or none (any other exception
// is reported and counts as none).
template<typename E, typename Action> std::optional<E> thrown(Action &&action)
{
    try {
        action();
    } catch (const E &error) {
        return error;
    } catch (const std::exception &other) {
        qWarning() << "unexpected exception:" << other.what();
    }
    return std::nullopt;
}

// Takes the client's printed lines (and progress bars) while it lives.
class CapturedConsole
{
public:
    CapturedConsole()
        : _console([this](const QByteArray &bytes) { _out += bytes; },
                   [this](const QByteArray &bytes) { _err += bytes; }, [] { return false; },
                   [] { return 80; })
    {
        client::Console::setInstanceForTesting(&_console);
    }
    ~CapturedConsole() { client::Console::setInstanceForTesting(nullptr); }
    CapturedConsole(const CapturedConsole &) = delete;
    CapturedConsole &operator=(const CapturedConsole &) = delete;

    QStringList lines() const
    {
        QStringList result = QString::fromLocal8Bit(_out).split(QLatin1Char('\n'));
        result.removeLast(); // after the last line break
        return result;
    }
    void clear() { _out.clear(); }

private:
    QByteArray _out;
    QByteArray _err;
    client::Console _console;
};

inline QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Bytes that differ from one position to the next, so that a misplaced chunk
// shows.
inline QByteArray patterned(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return bytes;
}

// Whether `names` holds `expected` in this order (other headers may come
// between, e.g. those the HTTP client adds by itself).
inline bool inOrder(const QList<QByteArray> &names, const QList<QByteArray> &expected)
{
    qsizetype at = 0;
    for (const QByteArray &name : expected) {
        at = names.indexOf(name, at);
        if (at < 0)
            return false;
        ++at;
    }
    return true;
}

// The client's own header set, in the order it sends it.
inline const QList<QByteArray> standardNames{"X-Auth",          "Authorization", "accept",
                                             "accept-language", "sec-gpc",       "tus-resumable",
                                             "Referrer-Policy"};

// Sets the authenticated API's test knobs (see auth_api.py).
inline void configureAuth(testsupport::TestServer &server, const QJsonObject &settings)
{
    server.control("POST", QStringLiteral("/__control/auth"),
                   QJsonDocument(settings).toJson(QJsonDocument::Compact));
}

// The default user of the test server.
inline const QString userName = QStringLiteral("admin");
inline const QString userPassword = QStringLiteral("admin");

inline client::FileServerClient connectedClient(testsupport::TestServer &server)
{
    client::FileServerClient fs(server.baseUrl(), userName, userPassword);
    await(fs.connect());
    return fs;
}

} // namespace clienttesting
