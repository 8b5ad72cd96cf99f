/*
 * Exercises opening, closing and moving cameras, the parsing of the simulated camera list and the
 * warnings logged for absent correction files. The cameras come either from a FakeBus declared
 * ahead of a test's Camera objects or from the OLVIX_SIM_CAMERAS variable. Failures are compared
 * as message text through errorOf(). Environment variables are process-wide, so cleanup() drops
 * them after each test function and data row; the log handler is global too and is removed by the
 * test that set it.
 */
#include "olvix/camera.h"
#include "olvix/configuration.h"
#include "olvix/error.h"
#include "olvix/sdklogger.h"
#include "olvix/simulatedtransport.h"
#include "olvix/testseam/fakebus.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <vector>

using olvix::Camera;
using olvix::SimulatedTransport;
using olvix::testseam::FakeBus;

namespace {

const QString genicam = QStringLiteral("GenICam");

// Returns the message of an olvix::Error. The placeholder for a call that throws nothing makes a
// missing error show up as an ordinary text mismatch; exceptions of other types pass through.
template<typename Operation> QString errorOf(Operation operation)
{
    try {
        operation();
    } catch (const olvix::Error &error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("<no error>");
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

} // namespace

class TestOlvixCamera : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void unknownInterface();
    void cameraList_data();
    void cameraList();
    void opensEachCameraOnce();
    void closeFailure();
    void malformedListRefusesEveryOpen();
    void correctionWarnings_data();
    void correctionWarnings();
};

void TestOlvixCamera::cleanup()
{
    qunsetenv("OLVIX_SIM_CAMERAS");
    qunsetenv("ProgramData");
}

void TestOlvixCamera::unknownInterface()
{
    FakeBus bus;
    // One camera is on the bus, so the refusal can come from the name alone and not from an empty
    // bus. The second name differs from the accepted one only in its capitals.
    bus.cameras = {1};
    QCOMPARE(errorOf([] { Camera camera(QStringLiteral("USB3")); }),
             QStringLiteral("unknown interface 'USB3'"));
    QCOMPARE(errorOf([] { Camera camera(QStringLiteral("genicam")); }),
             QStringLiteral("unknown interface 'genicam'"));
    QVERIFY(bus.openedCameras().isEmpty());
}

void TestOlvixCamera::cameraList_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QList<quint64>>("serials");
    QTest::addColumn<QString>("error");

    QTest::newRow("empty") << "" << QList<quint64>{} << QString();
    // A blank list counts as empty, while a blank between two commas is a bad entry.
    QTest::newRow("blank") << "  " << QList<quint64>{} << QString();
    QTest::newRow("one") << "12" << QList<quint64>{12} << QString();
    QTest::newRow("blanks around entries")
        << " 12 ,\t34,56 " << QList<quint64>{12, 34, 56} << QString();
    QTest::newRow("leading zeros") << "007" << QList<quint64>{7} << QString();
    // This is 2^64 - 1, the last value a quint64 holds; the "too large" row is one more.
    QTest::newRow("largest") << "18446744073709551615" << QList<quint64>{18446744073709551615ULL}
                             << QString();
    QTest::newRow("not a number") << "12,x" << QList<quint64>{}
                                  << "OLVIX_SIM_CAMERAS: bad entry 'x': not a serial number";
    QTest::newRow("empty entry") << "12,,34" << QList<quint64>{} << "bad entry ''";
    QTest::newRow("trailing comma") << "12," << QList<quint64>{} << "bad entry ''";
    QTest::newRow("negative") << "-1" << QList<quint64>{} << "bad entry '-1'";
    QTest::newRow("blank inside") << "1 2" << QList<quint64>{} << "bad entry '1 2'";
    QTest::newRow("too large") << "18446744073709551616" << QList<quint64>{}
                               << "bad entry '18446744073709551616'";
    // "05" has the value 5, so repeats are found by number and not by text. The message quotes the
    // entry with its leading blank.
    QTest::newRow("listed twice") << "5, 05" << QList<quint64>{} << "bad entry ' 05': listed twice";
}

void TestOlvixCamera::cameraList()
{
    QFETCH(QString, list);
    QFETCH(QList<quint64>, serials);
    QFETCH(QString, error);
    if (error.isEmpty()) {
        QCOMPARE(SimulatedTransport::parseCameraList(list), serials);
    } else {
        const QString message = errorOf([&list] { SimulatedTransport::parseCameraList(list); });
        QVERIFY2(message.contains(error), qPrintable(message));
    }
}

void TestOlvixCamera::opensEachCameraOnce()
{
    FakeBus bus;
    // Cameras are handed out in this order, not sorted by serial: 30 first, then 10.
    bus.cameras = {30, 10};
    // An optional, so that the object can be destroyed before the end of the test, by reset().
    std::optional<Camera> first(std::in_place, genicam);
    Camera second(genicam);
    QCOMPARE(first->camera_serial(), 30u);
    QCOMPARE(second.camera_serial(), 10u);
    QCOMPARE(errorOf([] { Camera third(genicam); }),
             QStringLiteral("no further camera found on interface 'GenICam'"));

    // A closed camera can be opened again; closing twice is harmless.
    first->close();
    first->close();
    QVERIFY(!first->isOpen());
    QCOMPARE(errorOf([&first] { first->camera_serial(); }), QStringLiteral("camera is closed"));
    // 10 is still held by second, so the camera that was closed, 30, is the one found.
    Camera again(genicam);
    QCOMPARE(again.camera_serial(), 30u);

    // Destruction closes; a moved-from camera holds nothing.
    {
        Camera moved(std::move(again));
        QVERIFY(!again.isOpen());
        QCOMPARE(moved.camera_serial(), 30u);
    }
    first.reset();
    // The inner scope closed 30 through moved, and first was closed before its reset, which leaves
    // the one held by second.
    QCOMPARE(bus.openCameras(), QList<quint64>{10});
}

void TestOlvixCamera::closeFailure()
{
    FakeBus bus;
    bus.cameras = {5};
    bus.failingCloseOnce = {5};
    Camera camera(genicam);
    QCOMPARE(errorOf([&camera] { camera.close(); }), QStringLiteral("camera 5: close failed"));
    QVERIFY(camera.isOpen());
    // Still held: there is no other camera to open.
    QVERIFY(errorOf([] { Camera other(genicam); }).startsWith(QStringLiteral("no further")));
    // Camera 5 was set to fail a single close, so the same object can be closed by trying again.
    camera.close();
    QVERIFY(bus.openCameras().isEmpty());
}

void TestOlvixCamera::malformedListRefusesEveryOpen()
{
    qputenv("OLVIX_SIM_CAMERAS", "12, twelve");
    // Two attempts show that the first refusal does not use up the bad list: the second open reads
    // the same message.
    for (int i = 0; i < 2; ++i)
        QCOMPARE(errorOf([] { Camera camera(genicam); }),
                 QStringLiteral("OLVIX_SIM_CAMERAS: bad entry ' twelve': not a serial number"));
}

void TestOlvixCamera::correctionWarnings_data()
{
    QTest::addColumn<QByteArray>("parameterFile"); // null: no file
    QTest::addColumn<QStringList>("correctionFiles");
    QTest::addColumn<QStringList>("missing");

    const QStringList both{"12_b12", "12_w12"};
    QTest::newRow("no parameter file") << QByteArray() << QStringList{} << both;
    QTest::newRow("key 0") << QByteArray("[CONFIG]\nSuppressWarnOnMissingCorrection=0\n")
                           << QStringList{"12_w12"} << QStringList{"12_b12"};
    QTest::newRow("key 1") << QByteArray("[CONFIG]\nSuppressWarnOnMissingCorrection=1\n")
                           << QStringList{} << QStringList{};
    // The value is a reference that resolves to "on" in the DEFAULT section, hence to 1, and
    // silences both warnings.
    QTest::newRow("key 1 by reference")
        << QByteArray("[DEFAULT]\non=1\n[CONFIG]\nSuppressWarnOnMissingCorrection=%(on)s\n")
        << QStringList{} << QStringList{};
    // The key is matched with its capitals, so this spelling suppresses nothing.
    QTest::newRow("key in other capitals")
        << QByteArray("[CONFIG]\nsuppresswarnonmissingcorrection=1\n") << QStringList{} << both;
    // The key stands outside a section. The file then counts for nothing and the warnings stay on.
    QTest::newRow("unreadable parameter file")
        << QByteArray("SuppressWarnOnMissingCorrection=1\n") << QStringList{} << both;
    QTest::newRow("all correction files present") << QByteArray() << both << QStringList{};
}

void TestOlvixCamera::correctionWarnings()
{
    QFETCH(QByteArray, parameterFile);
    QFETCH(QStringList, correctionFiles);
    QFETCH(QStringList, missing);

    QTemporaryDir data;
    QVERIFY(data.isValid());
    const QString folder = data.filePath(QStringLiteral("olvix/genicam/correction_data"));
    QVERIFY(QDir().mkpath(folder));
    for (const QString &name : correctionFiles)
        QVERIFY(writeAll(folder + QLatin1Char('/') + name, "data"));
    // Tests for null rather than empty, because a null array is the rows' mark for "write no
    // file".
    if (!parameterFile.isNull())
        QVERIFY(
            writeAll(data.filePath(QStringLiteral("olvix/dk7_genicam_param.ini")), parameterFile));
    olvix::configure({data.filePath(QStringLiteral("olvix/dk7_genicam_param.ini")), folder});
    qputenv("OLVIX_SIM_CAMERAS", "12");

    QStringList lines;
    olvix::setLogHandler([&lines](olvix::LogLevel level, const QString &message) {
        lines.append((level == olvix::LogLevel::Warning ? QStringLiteral("warning ")
                                                        : QStringLiteral("other ")) +
                     message);
    });
    {
        // The camera lives in its own block so that lines logged while it closes are captured too.
        // The handler refers to the local list and must be gone before that list is.
        Camera camera(genicam);
        QCOMPARE(camera.camera_serial(), 12u);
    }
    olvix::setLogHandler({});

    // The whole log is compared, so an extra line, one of another level or a changed order fails
    // as well as a missing one.
    QStringList expected;
    for (const QString &name : missing)
        expected.append(QStringLiteral("warning camera 12: correction file missing: ") +
                        QDir::toNativeSeparators(folder) + QDir::separator() + name);
    QCOMPARE(lines, expected);
}

QTEST_GUILESS_MAIN(TestOlvixCamera)
#include "tst_olvixcamera.moc"
