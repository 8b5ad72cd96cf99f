/*
 * Readies the environment and test server once in start(), then empties them again in reset().
 * start() comes first, because reset() uses the folder path and server it stores.
 */
#include "installsetup.h"

#include "support/testfiles.h"

#include <QDir>
#include <QTest>

using lumatra_swir::testsupport::clearFolder;
using lumatra_swir::testsupport::TestServer;

void InstallSetup::start()
{
    m_programData = qEnvironmentVariable("ProgramData");
    QVERIFY2(!m_programData.isEmpty(), "ProgramData must be set for this test");
    // Deletes everything below ProgramData, so the variable must name a throwaway folder.
    QDir(m_programData).removeRecursively();
    QVERIFY(QDir().mkpath(m_programData));

    lumatra_swir::testsupport::trustTestCertificateAuthority();
    m_server = std::make_unique<TestServer>();
    qputenv("LUMATRA_SHARE_CODE", m_server->shareCode().toUtf8());
}

void InstallSetup::reset()
{
    clearFolder(m_server->root());
    m_server->clearOverrides();
    m_server->clearRequests();
    clearFolder(m_programData);
    qputenv("LUMATRA_SERVER_URL", m_server->baseUrl().toUtf8());
}
