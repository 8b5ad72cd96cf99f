// A request for tst_httpsession that is stopped while the name of its server
// is being looked up.
//
//   lookupchild URL
//
// Sends a GET to URL and stops it (HttpSession::stop) when a line arrives on
// standard input. Prints "ended: " and how the request ended, then exits.

#include "lumatra_swir/http/httpsession.h"
#include "support/awaiting.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cstdio>
#include <cstdlib>
#include <thread>

using lumatra_swir::http::HttpError;
using lumatra_swir::http::HttpRequest;
using lumatra_swir::http::HttpSession;

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (application.arguments().size() != 2) {
        std::fputs("usage: lookupchild URL\n", stderr);
        return 2;
    }
    HttpSession session;
    std::thread([&session] {
        char line[16];
        if (std::fgets(line, sizeof line, stdin))
            QMetaObject::invokeMethod(&session, [&session] { session.stop(); });
    }).detach();

    HttpRequest request;
    request.method = "GET";
    request.address = QUrl(application.arguments().at(1));
    QString outcome;
    try {
        const auto answer = lumatra_swir::testsupport::await(session.send(std::move(request)));
        outcome = QStringLiteral("answered %1").arg(answer.statusCode);
    } catch (const HttpError &error) {
        outcome = error.message();
    }
    std::printf("ended: %s\n", qPrintable(outcome));
    std::fflush(stdout);
    // The thread waiting for standard input may still run.
    std::_Exit(0);
}
