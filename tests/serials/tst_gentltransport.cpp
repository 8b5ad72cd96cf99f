// Camera discovery through GenTL producers, with a producer of the tests'
// own (gentltestproducer.cpp): loading from the folders of the search path,
// producers that cannot serve, the serial numbers that count, and what is
// opened and closed. Runs on Linux and under Wine alike; the third-party
// producer with emulated GigE Vision cameras is tst_gigecameras.

#include "olvix/camera.h"
#include "olvix/configuration.h"
#include "olvix/error.h"
#include "olvix/gentltransport.h"
#include "olvix/producerfiles.h"
#include "olvix/sdklogger.h"
#include "support/scopedenvironment.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_WIN
#include <cstdlib>
#endif

#include <optional>
#include <vector>

using lumatra_swir::testsupport::ScopedEnvironment;

namespace {

#ifdef Q_OS_WIN
constexpr char separator = ';';
#else
constexpr char separator = ':';
#endif

const QByteArray pathVariable = olvix::producerPathVariable().toLatin1();

// What the producer variants are built as.
QString producerBuild(const QString &variant)
{
    if (variant == QLatin1String("lacks-info"))
        return QStringLiteral(PRODUCER_LACKS_INFO_FILE);
    if (variant == QLatin1String("init-fails"))
        return QStringLiteral(PRODUCER_INIT_FAILS_FILE);
    return QStringLiteral(PRODUCER_FULL_FILE);
}

// Discovery's log lines as "<level> <message>".
class DiscoveryLog
{
public:
    DiscoveryLog()
    {
        olvix::setDiscoveryLogHandler(
            [this](olvix::LogLevel level, const QString &message, const char *, int) {
                static const char *const names[] = {"debug", "info", "warning", "error"};
                const QMutexLocker lock(&m_mutex);
                m_lines.append(QLatin1String(names[static_cast<int>(level)]) + u' ' + message);
            });
    }
    ~DiscoveryLog() { olvix::setDiscoveryLogHandler({}); }
    DiscoveryLog(const DiscoveryLog &) = delete;
    DiscoveryLog &operator=(const DiscoveryLog &) = delete;

    QStringList lines()
    {
        const QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    QString text() { return lines().join(u'\n'); }
    QStringList linesWith(const QString &start)
    {
        QStringList found;
        for (const QString &line : lines())
            if (line.startsWith(start))
                found.append(line);
        return found;
    }

private:
    QMutex m_mutex;
    QStringList m_lines;
};

// What the program's enumeration does: open cameras until the SDK refuses,
// read their serial numbers, close them.
QList<quint64> scan()
{
    std::vector<olvix::Camera> cameras;
    for (;;) {
        try {
            cameras.emplace_back(QStringLiteral("GenICam"));
        } catch (const olvix::Error &) {
            break;
        }
    }
    QList<quint64> serials;
    for (olvix::Camera &camera : cameras) {
        serials.append(camera.camera_serial());
        camera.close();
    }
    return serials;
}

} // namespace

class TestGenTlTransport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void discovery_data();
    void discovery();
    void noProducer_data();
    void noProducer();
    void opensReadOnlyAndClosesEverything();
    void simulatedCamerasWhileTheirVariableIsSet();

private:
    // Copies a producer variant into `folder` (below the test's folder) as
    // `name`; returns the folder's native path.
    QString install(const QString &folder, const QString &name, const QString &variant);
    // Sets the producers' search path; on Windows through the wide call, as
    // a driver's installer leaves it, so that folder names outside the code
    // page arrive whole.
    void setSearchPath(const QString &folders);
    QString journal() const { return m_root->filePath(QStringLiteral("journal")); }
    QStringList journalLines() const;

    // Producers stay loaded once started, and Windows keeps a loaded file:
    // each test works in a folder of its own below one for the suite, which
    // goes as far as the system lets it.
    QTemporaryDir m_suiteFolder;
    std::optional<QDir> m_root;
    int m_tests = 0;
    std::optional<ScopedEnvironment> m_environment;
};

void TestGenTlTransport::initTestCase()
{
    QVERIFY(m_suiteFolder.isValid());
}

void TestGenTlTransport::init()
{
    const QString folder = m_suiteFolder.filePath(QString::number(++m_tests));
    QVERIFY(QDir().mkpath(folder));
    m_root.emplace(folder);
    m_environment.emplace();
    m_environment->unset("OLVIX_SIM_CAMERAS");
    m_environment->unset(pathVariable);
    m_environment->set("LUMATRA_TEST_GENTL_JOURNAL", QFile::encodeName(journal()));
}

void TestGenTlTransport::cleanup()
{
    m_environment.reset();
    m_root->removeRecursively();
    m_root.reset();
}

QString TestGenTlTransport::install(const QString &folder, const QString &name,
                                    const QString &variant)
{
    const QString path = m_root->filePath(folder);
    if (!QDir().mkpath(path))
        return QString();
    const QString target = QDir(path).filePath(name);
    if (variant == QLatin1String("text")) {
        QFile file(target);
        if (!file.open(QIODevice::WriteOnly) || file.write("not a library\n") < 0)
            return QString();
    } else if (!QFile::copy(producerBuild(variant), target)) {
        return QString();
    }
    return QDir::toNativeSeparators(path);
}

void TestGenTlTransport::setSearchPath(const QString &folders)
{
    m_environment->set(pathVariable, folders.toUtf8());
#ifdef Q_OS_WIN
    _wputenv_s(reinterpret_cast<const wchar_t *>(QString::fromLatin1(pathVariable).utf16()),
               reinterpret_cast<const wchar_t *>(folders.utf16()));
#endif
}

QStringList TestGenTlTransport::journalLines() const
{
    QFile file(journal());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

void TestGenTlTransport::discovery_data()
{
    // producers: "<folder>/<file name>=<variant>" each; the search path lists
    // their folders in that order, each once.
    QTest::addColumn<QStringList>("producers");
    QTest::addColumn<QString>("devices");
    QTest::addColumn<QList<quint64>>("serials");
    // The start of a DEBUG line the discovery log must hold.
    QTest::addColumn<QString>("noted");
    // The first producer is left out with this reason ("*": the system's).
    QTest::addColumn<QString>("leftOut");

    const QStringList one{QStringLiteral("maker/maker.cti=full")};
    QTest::newRow("one camera") << one << "usb:21040017" << QList<quint64>{21040017}
                                << "debug GenTL device usb/0 (interface usb of " << QString();
    QTest::newRow("two cameras, in the producer's order")
        << one << "usb:21040099,21040017" << QList<quint64>{21040099, 21040017} << QString()
        << QString();
    QTest::newRow("interfaces without devices")
        << one << "usb|gige" << QList<quint64>{} << QString() << QString();
    QTest::newRow("serial numbers that are not decimal")
        << one << "usb:CAM-X,21040017,0x10,-5,1e3, 42 ,99999999999999999999"
        << QList<quint64>{21040017, 42}
        << "debug GenTL device usb/0 (interface usb of %1) left out: its serial number 'CAM-X' "
           "is not a decimal number"
        << QString();
    QTest::newRow("same camera on two interfaces")
        << one << "usb:21040017|gige:21040099,21040017" << QList<quint64>{21040017, 21040099}
        << "debug GenTL device gige/1 (interface gige of %1) is camera 21040017 again" << QString();
    QTest::newRow("same camera through two producers")
        << QStringList{"a/maker.cti=full", "b/maker.cti=full"} << "usb:21040017,21040099"
        << QList<quint64>{21040017, 21040099} << QString() << QString();
    QTest::newRow("held by another program: listed")
        << one << "usb:!21040017,21040099" << QList<quint64>{21040017, 21040099}
        << "debug Camera 21040017 (GenTL device usb/0) refused read-only access: "
           "IFOpenDevice failed: another program holds the device (GC_ERR_ACCESS_DENIED)"
        << QString();
    QTest::newRow("a long interface id") << one << QString(300, u'i') + QStringLiteral(":7")
                                         << QList<quint64>{7} << QString() << QString();
    QTest::newRow("broken producer beside a working one")
        << QStringList{"a/broken.cti=text", "b/maker.cti=full"} << "usb:21040017"
        << QList<quint64>{21040017} << QString() << "*";
    QTest::newRow("producer that lacks a function")
        << QStringList{"a/old.cti=lacks-info", "b/maker.cti=full"} << "usb:21040017"
        << QList<quint64>{21040017} << QString()
        << "not a GenTL producer: it lacks IFGetDeviceInfo";
    QTest::newRow("producer that does not start")
        << QStringList{"a/licensed.cti=init-fails", "b/maker.cti=full"} << "usb:21040017"
        << QList<quint64>{21040017} << QString()
        << "GCInitLib failed: the test producer's licence has expired (GC_ERR_ERROR)";
    QTest::newRow("folder name outside the ANSI code page")
        << QStringList{QStringLiteral("Kameratreiber Ärger ǅ 日本/maker.cti=full")}
        << "usb:21040017" << QList<quint64>{21040017} << QString() << QString();
    QTest::newRow("file extension in capitals")
        << QStringList{"maker/MAKER.CTI=full"} << "usb:21040017" << QList<quint64>{21040017}
        << QString() << QString();
}

void TestGenTlTransport::discovery()
{
    QFETCH(QStringList, producers);
    QFETCH(QString, devices);
    QFETCH(QList<quint64>, serials);
    QFETCH(QString, noted);
    QFETCH(QString, leftOut);

    QStringList folders;
    QStringList files;
    for (const QString &producer : producers) {
        const QString location = producer.section(u'=', 0, 0);
        const QString name = location.section(u'/', 1);
        const QString folder =
            install(location.section(u'/', 0, 0), name, producer.section(u'=', 1));
        QVERIFY2(!folder.isEmpty(), qPrintable(producer));
        files.append(folder + QDir::separator() + name);
        if (!folders.contains(folder))
            folders.append(folder);
    }
    // A folder that does not exist, and an empty entry, change nothing.
    folders.prepend(QDir::toNativeSeparators(m_root->filePath(QStringLiteral("missing"))));
    folders.append(QString());
    setSearchPath(folders.join(QLatin1Char(separator)));
    m_environment->set("LUMATRA_TEST_GENTL_DEVICES", devices.toUtf8());

    DiscoveryLog log;
    QCOMPARE(scan(), serials);
    if (!noted.isEmpty()) {
        const QString line = noted.contains(QLatin1String("%1")) ? noted.arg(files.first()) : noted;
        QVERIFY2(!log.linesWith(line).isEmpty(), qPrintable(line + u'\n' + log.text()));
    }
    // A producer that cannot serve is named with its path and the reason, and
    // it is the only warning.
    const QStringList warnings = log.linesWith(QStringLiteral("warning"));
    if (leftOut.isEmpty()) {
        QVERIFY2(warnings.isEmpty(), qPrintable(log.text()));
    } else {
        QCOMPARE(warnings.size(), 1);
        const QString start =
            QStringLiteral("warning GenTL producer %1 left out: ").arg(files.first());
        QVERIFY2(warnings.first().startsWith(start), qPrintable(warnings.first()));
        if (leftOut != QLatin1String("*"))
            QCOMPARE(warnings.first().mid(start.size()), leftOut);
        else
            QVERIFY(warnings.first().size() > start.size());
    }
    QVERIFY2(log.linesWith(QStringLiteral("info")).isEmpty(), qPrintable(log.text()));
}

void TestGenTlTransport::noProducer_data()
{
    QTest::addColumn<bool>("variableSet");
    QTest::newRow("variable not set") << false;
    QTest::newRow("folders without producers") << true;
}

void TestGenTlTransport::noProducer()
{
    QFETCH(bool, variableSet);
    if (variableSet) {
        QVERIFY(QDir().mkpath(m_root->filePath(QStringLiteral("empty"))));
        setSearchPath(QDir::toNativeSeparators(m_root->filePath(QStringLiteral("empty"))));
    }
    DiscoveryLog log;
    QCOMPARE(scan(), QList<quint64>{});
    const QStringList infos = log.linesWith(QStringLiteral("info"));
    QCOMPARE(infos.size(), 1);
    QVERIFY2(infos.first().contains(QString::fromLatin1(pathVariable)), qPrintable(infos.first()));
}

void TestGenTlTransport::opensReadOnlyAndClosesEverything()
{
    const QString folder =
        install(QStringLiteral("maker"), QStringLiteral("maker.cti"), QStringLiteral("full"));
    setSearchPath(folder);
    m_environment->set("LUMATRA_TEST_GENTL_DEVICES", "usb:21040017,!21040055|gige:21040099");

    QCOMPARE(scan(), (QList<quint64>{21040017, 21040055, 21040099}));
    // One update per interface for the whole round of openings, every device
    // opened read-only (2) and closed again; the one another program holds
    // is not opened.
    QCOMPARE(journalLines(), (QStringList{"update usb", "update gige", "open usb/0 2",
                                          "open gige/0 2", "close usb/0", "close gige/0"}));

    // The next round asks the producer afresh: a camera unplugged meanwhile
    // is gone.
    QFile::remove(journal());
    m_environment->set("LUMATRA_TEST_GENTL_DEVICES", "usb:21040017");
    QCOMPARE(scan(), QList<quint64>{21040017});
    QCOMPARE(journalLines(),
             (QStringList{"update usb", "update gige", "open usb/0 2", "close usb/0"}));
}

void TestGenTlTransport::simulatedCamerasWhileTheirVariableIsSet()
{
    const QString folder =
        install(QStringLiteral("maker"), QStringLiteral("maker.cti"), QStringLiteral("full"));
    setSearchPath(folder);
    m_environment->set("LUMATRA_TEST_GENTL_DEVICES", "usb:21040017");

    // The simulated bus reads the SDK's parameter file: a missing one will do.
    olvix::configure({m_root->filePath(QStringLiteral("dk7_genicam_param.ini")), m_root->path()});
    m_environment->set("OLVIX_SIM_CAMERAS", "12");
    QCOMPARE(scan(), QList<quint64>{12});
#ifndef Q_OS_WIN
    // Set but empty: still the simulated bus, with no camera. (Windows has no
    // empty variables: setting one to "" removes it.)
    m_environment->set("OLVIX_SIM_CAMERAS", "");
    QCOMPARE(scan(), QList<quint64>{});
#endif
    QVERIFY(journalLines().isEmpty());
    m_environment->unset("OLVIX_SIM_CAMERAS");
    QCOMPARE(scan(), QList<quint64>{21040017});
}

QTEST_GUILESS_MAIN(TestGenTlTransport)
#include "tst_gentltransport.moc"
