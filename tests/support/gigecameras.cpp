/*
 * Runs one emulator process per camera and judges by the kernel's socket table whether it is up.
 * Callers check unavailableReason() first, since start() changes addresses on loopback and takes
 * the emulator and the ip command for granted. start() gives out the next address, launches the
 * emulator on it and polls until its port is bound; only then does the process enter `m_cameras`,
 * from which kill() and the destructor end it.
 */
#include "support/gigecameras.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>
#include <QtEndian>

namespace lumatra_swir::testsupport {

namespace {

const QString stack = QStringLiteral(LUMATRA_ARAVIS_DIR);
constexpr int gvcpPort = 3956;

QString emulator()
{
    return stack + QStringLiteral("/bin/arv-fake-gv-camera-0.10");
}

// Whether some socket is bound to UDP `address`:3956, as /proc/net/udp shows
// it (the address's bytes in network order read as one native number, in
// hex; the port in hex).
bool answering(quint32 address)
{
    QFile table(QStringLiteral("/proc/net/udp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QString local = QStringLiteral("%1:%2")
                              .arg(qToBigEndian(address), 8, 16, QLatin1Char('0'))
                              .arg(gvcpPort, 4, 16, QLatin1Char('0'))
                              .toUpper();
    return QString::fromLatin1(table.readAll()).contains(local);
}

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // waitForFinished() is also false when the program could not start or is still running after
    // 10 seconds.
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

} // namespace

QString GigECameras::unavailableReason()
{
    const QByteArray refused = qgetenv("LUMATRA_NO_NETWORK_NAMESPACE");
    // The variable's value is itself the reason, passed on in the message.
    if (!refused.isEmpty())
        return QStringLiteral("no network namespace of its own: %1")
            .arg(QString::fromUtf8(refused));
    // /proc/net shows the namespace of the process that reads it (sysfs shows
    // the one it was mounted in).
    QStringList interfaces;
    QFile devices(QStringLiteral("/proc/net/dev"));
    if (!devices.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read /proc/net/dev to see the network interfaces");
    // Interface lines look like "    lo: 1234 ...", with the name before the colon; the two
    // heading lines have no colon and drop out.
    for (const QByteArray &line : devices.readAll().split('\n'))
        if (const qsizetype colon = line.indexOf(':'); colon > 0)
            interfaces.append(QString::fromLatin1(line.left(colon).trimmed()));
    interfaces.removeAll(QStringLiteral("lo"));
    if (!interfaces.isEmpty())
        return QStringLiteral("not inside a network namespace of its own (interfaces %1): "
                              "discovery would broadcast beyond this machine; run it through "
                              "tests/support/innetns")
            .arg(interfaces.join(QLatin1String(", ")));
    if (!QFileInfo(emulator()).isExecutable())
        return QStringLiteral("the third-party GenICam stack is not at %1 (unpacked at configure "
                              "time from ../shared/genicam)")
            .arg(stack);
    if (QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty())
        return QStringLiteral("no ip command (iproute2) to give each camera its address");
    return {};
}

QString GigECameras::producerFolder()
{
    return stack + QStringLiteral("/lib/gentlproducer");
}

GigECameras::~GigECameras()
{
    for (auto &[serial, process] : m_cameras) {
        process->kill();
        // Waiting reaps the process, so its socket is closed before the object goes.
        process->waitForFinished(5000);
    }
}

QString GigECameras::start(const QString &serial)
{
    // 127.0.0.1 is there; every further camera needs its own address on lo.
    const int last = m_nextAddress++;
    const QString address = QStringLiteral("127.0.0.%1").arg(last);
    // "replace" also succeeds when the address is already on lo, for instance from an earlier
    // object in the same namespace, where "add" would fail.
    if (last > 1 && !run(QStringLiteral("ip"), {QStringLiteral("addr"), QStringLiteral("replace"),
                                                address + QStringLiteral("/8"),
                                                QStringLiteral("dev"), QStringLiteral("lo")}))
        return QStringLiteral("cannot add %1 to lo").arg(address);

    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), stack + QStringLiteral("/lib"));
    process->setProcessEnvironment(environment);
    // The emulator's errors show up in the test's own output, while its standard output is
    // dropped.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->start(emulator(), {QStringLiteral("-i"), address, QStringLiteral("-s"), serial});
    if (!process->waitForStarted(5000))
        return QStringLiteral("camera %1 does not start: %2").arg(serial, process->errorString());

    const quint32 hostOrder = (127u << 24) | static_cast<quint32>(last);
    const QDeadlineTimer deadline(10000);
    // A started process has not necessarily bound its socket yet, so discovery could miss it; look
    // every 10 ms for up to 10 seconds.
    while (!answering(hostOrder)) {
        if (deadline.hasExpired() || process->state() != QProcess::Running)
            return QStringLiteral("camera %1 does not answer on %2").arg(serial, address);
        QThread::msleep(10);
    }
    // On the failed returns above, `process` is still owned here, and destroying a QProcess kills
    // its program.
    m_cameras.emplace(serial, std::move(process));
    return {};
}

void GigECameras::kill(const QString &serial)
{
    const auto camera = m_cameras.find(serial);
    // An unknown serial, or one already killed, is ignored.
    if (camera == m_cameras.end())
        return;
    camera->second->kill();
    camera->second->waitForFinished(5000);
    m_cameras.erase(camera);
}

} // namespace lumatra_swir::testsupport
