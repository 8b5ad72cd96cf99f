// Benchmark driver: one install through Remote, exactly as the download
// worker does it (listing, download, unpack, delete), for bench/remote_install.sh.
// Server and share come from LUMATRA_SERVER_URL / LUMATRA_SHARE_CODE, extra
// trusted certificates from SSL_CERT_FILE, like in the program.

#include "lumatra_swir/core/downloadresults.h"
#include "lumatra_swir/core/truststore.h"
#include "lumatra_swir/formats/serialnumber.h"
#include "lumatra_swir/serials/remote.h"

#include <QCoreApplication>

#include <cstdio>
#include <exception>

int main(int argc, char **argv)
{
    const QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const auto serial =
        arguments.size() == 3 ? lumatra_swir::formats::parseSerial(arguments.at(1)) : std::nullopt;
    if (!serial) {
        std::fprintf(stderr, "usage: bench_remote_install SERIAL OUTPUT_FOLDER\n");
        return 2;
    }
    lumatra_swir::core::installTrustStore();
    try {
        lumatra_swir::serials::Remote remote(arguments.at(2));
        const auto results = remote.downloadSerial(*serial);
        if (!results) {
            std::fprintf(stderr, "no result\n");
            return 1;
        }
        // The counts, not the names: rendering a hundred thousand of them would
        // be measured as the install's memory.
        for (const auto &[serial, names] : results->entries())
            std::printf("%llu: %lld entries\n", static_cast<unsigned long long>(serial),
                        static_cast<long long>(names.size()));
        return 0;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
