#pragma once

// Helpers shared by the file-server client's test suites.

#include "lumatra_swir/client/errors.h"
#include "lumatra_swir/client/fileserverclient.h"
#include "lumatra_swir/console/console.h"
#include "support/awaiting.h"
#include "support/platform.h"
#include "support/testfiles.h"
#include "support/testserver.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace clienttesting {

namespace client = lumatra_swir::client;
namespace console = lumatra_swir::console;
namespace testsupport = lumatra_swir::testsupport;
using testsupport::await;
using testsupport::clearFolder;
using testsupport::contentOf;
using testsupport::patterned;
using testsupport::thrown;
using testsupport::writeFile;

// Takes the printed lines (and progress bars) of a client that prints on
// console().
class CapturedConsole
{
public:
    CapturedConsole()
        : m_console([this](const QByteArray &bytes) { m_out += bytes; },
                    [this](const QByteArray &bytes) { m_err += bytes; }, [] { return false; },
                    [] { return 80; })
    {}
    CapturedConsole(const CapturedConsole &) = delete;
    CapturedConsole &operator=(const CapturedConsole &) = delete;

    QStringList lines() const
    {
        QStringList result = QString::fromLocal8Bit(m_out).split(QLatin1Char('\n'));
        result.removeLast(); // after the last line break
        return result;
    }
    void clear() { m_out.clear(); }
    // For the client under test to print on.
    console::Console &console() { return m_console; }

private:
    QByteArray m_out;
    QByteArray m_err;
    console::Console m_console;
};

inline QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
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

inline client::FileServerClient
connectedClient(testsupport::TestServer &server, const client::ClientLimits &limits = {},
                console::Console &console = console::Console::standard())
{
    client::FileServerClient fs(server.baseUrl(), userName, userPassword, false, QString(), limits,
                                console);
    await(fs.connect());
    return fs;
}

inline client::FileServerClient connectedClient(testsupport::TestServer &server,
                                                console::Console &console)
{
    return connectedClient(server, {}, console);
}

} // namespace clienttesting
