// A downloading process for tst_remote, to be killed while the archive
// arrives.
//
//   downloadchild FOLDER SERIAL
//
// Downloads and installs SERIAL into FOLDER from the server and share that
// LUMATRA_SERVER_URL and LUMATRA_SHARE_CODE name, trusting SSL_CERT_FILE as
// the program does. Prints "installed: " and the entry names, exit status 0,
// or "failed: " and the reason, exit status 1.

#include "lumatra_swir/core/truststore.h"
#include "lumatra_swir/serials/remote.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <exception>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    bool ok = false;
    const quint64 serial = args.size() == 3 ? args.at(2).toULongLong(&ok) : 0;
    if (!ok) {
        std::fputs("usage: downloadchild FOLDER SERIAL\n", stderr);
        return 2;
    }
    lumatra_swir::core::installTrustStore();
    try {
        lumatra_swir::serials::Remote remote(args.at(1));
        const auto results = remote.downloadSerial(serial);
        if (!results) {
            std::puts("failed: not on the share");
            return 1;
        }
        // One serial asked for: one entry, its installed files.
        const QStringList names = results->entries().value(0).second;
        std::printf("installed: %s\n", qPrintable(names.join(QLatin1String(", "))));
        return 0;
    } catch (const std::exception &error) {
        std::printf("failed: %s\n", error.what());
        return 1;
    }
}
