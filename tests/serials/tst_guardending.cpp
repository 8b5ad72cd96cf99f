// ParameterFileGuard::finishAll() at the end of a process. It cannot be
// undone within a process, so this suite is one case on its own.

#include "lumatra_swir/serials/connectedserials.h"
#include "lumatra_swir/serials/errors.h"
#include "lumatra_swir/serials/parameterfileguard.h"
#include "olvix/testseam/fakebus.h"
#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>

using lumatra_swir::serials::connectedSerials;
using lumatra_swir::serials::ParameterFileError;
using lumatra_swir::serials::ParameterFileGuard;
using lumatra_swir::testsupport::contentOf;
using lumatra_swir::testsupport::writeFile;
using namespace std::chrono_literals;

namespace {

// A gate the enumeration stops at until the test opens it.
class Gate
{
public:
    void arrive()
    {
        std::unique_lock hold(m_mutex);
        m_arrived = true;
        m_changed.notify_all();
        m_changed.wait(hold, [this] { return m_open; });
    }
    bool waitForArrival()
    {
        std::unique_lock hold(m_mutex);
        return m_changed.wait_for(hold, 30s, [this] { return m_arrived; });
    }
    void open()
    {
        const std::lock_guard hold(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_arrived = false;
    bool m_open = false;
};

} // namespace

class TestGuardEnding : public QObject
{
    Q_OBJECT

private slots:
    void finishAllWaitsForTheScanAndRefusesNewOnes();
};

void TestGuardEnding::finishAllWaitsForTheScanAndRefusesNewOnes()
{
    QTemporaryDir data;
    QVERIFY(data.isValid());
    QVERIFY(QDir(data.path()).mkdir(QStringLiteral("olvix")));
    qputenv("ProgramData", QFile::encodeName(QDir::toNativeSeparators(data.path())));
    const QString paramIni =
        QDir::toNativeSeparators(data.filePath(QStringLiteral("olvix/dk7_genicam_param.ini")));
    const QByteArray before("[CONFIG]\r\nSuppressWarnOnMissingCorrection=0\r\n\r\n");
    QVERIFY(writeFile(paramIni, before));

    olvix::testseam::FakeBus bus;
    bus.cameras = {7};
    Gate gate;
    bus.onOpenAttempt = [&gate] {
        gate.arrive();
    };

    std::optional<QList<quint64>> found;
    std::exception_ptr failure;
    QThread *const scan = QThread::create([&] {
        try {
            found = connectedSerials();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    scan->setParent(this);
    scan->start();
    QVERIFY(gate.waitForArrival());
    QCOMPARE(contentOf(paramIni),
             QByteArray("[CONFIG]\r\nSuppressWarnOnMissingCorrection=1\r\n\r\n"));

    // The scan holds the key at "1": a short limit passes without it.
    QCOMPARE(ParameterFileGuard::finishAll(50ms), false);

    // A guard that has not written yet refuses from now on, the scan's own
    // restore still goes on.
    try {
        ParameterFileGuard refused(paramIni);
        QFAIL("a guard started after finishAll()");
    } catch (const ParameterFileError &error) {
        QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("the program is ending"));
    }

    // Opened only after finishAll() has begun to wait: it returns once the
    // file is back, not before.
    QThread *const opener = QThread::create([&gate] {
        QThread::msleep(200);
        gate.open();
    });
    opener->setParent(this);
    opener->start();
    QCOMPARE(ParameterFileGuard::finishAll(30s), true);
    QCOMPARE(contentOf(paramIni), before);
    QVERIFY(!QFile::exists(paramIni + QStringLiteral(".lumatra-journal")));

    QVERIFY(scan->wait(30000));
    QVERIFY(opener->wait(30000));
    QVERIFY(!failure);
    QCOMPARE(found, QList<quint64>{7});
    QCOMPARE(bus.openCameras(), QList<quint64>{});

    // connectedSerials() refuses as well, before it touches the file.
    bus.onOpenAttempt = nullptr;
    try {
        connectedSerials();
        QFAIL("a scan started after finishAll()");
    } catch (const ParameterFileError &error) {
        QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("the program is ending"));
    }
    QCOMPARE(contentOf(paramIni), before);
    QCOMPARE(QDir(data.filePath(QStringLiteral("olvix"))).entryList(QDir::Files),
             QStringList{"dk7_genicam_param.ini"});
    qunsetenv("ProgramData");
}

QTEST_GUILESS_MAIN(TestGuardEnding)
#include "tst_guardending.moc"
