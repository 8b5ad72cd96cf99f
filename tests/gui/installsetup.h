#pragma once

#include "support/testserver.h"

#include <QString>

#include <memory>

// What the suites that install correction data through the program set up
// alike: the program-data folder their environment names (ProgramData: the
// correction-data folder is fixed when the program loads) and the HTTPS test
// server whose share the program reads.
class InstallSetup
{
public:
    // For initTestCase(): an empty program-data folder, the test certificate
    // authority trusted, the server started and its share code in
    // LUMATRA_SHARE_CODE. Fails the test when ProgramData is unset.
    void start();
    // For init(): an empty share without overrides or logged requests, the
    // server's address in LUMATRA_SERVER_URL and an empty program-data folder.
    void reset();

    const QString &programData() const { return m_programData; }
    lumatra_swir::testsupport::TestServer &server() { return *m_server; }

private:
    QString m_programData;
    std::unique_ptr<lumatra_swir::testsupport::TestServer> m_server;
};
