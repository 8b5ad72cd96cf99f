/*
 * Runs connectedSerials() against a fake camera bus and checks what the scan does to the SDK's
 * parameter file, where it sets one key to 1 for the enumeration and puts the earlier state back
 * afterwards. A typical test writes the file, lets a hook at the first camera open record the
 * content seen there, and compares the bytes before, during and after the scan. init() builds a
 * fresh data directory, bus and log capture that the helpers and hooks share, and cleanup() takes
 * them down again. Tests of killed or competing scans start guardchild as a separate process on
 * the same directory.
 */
#include "lumatra_swir/core/datadirectory.h"
#include "lumatra_swir/core/logger.h"
#include "lumatra_swir/serials/connectedserials.h"
#include "lumatra_swir/serials/errors.h"
#include "lumatra_swir/serials/parameterfileguard.h"
#include "olvix/error.h"
#include "olvix/sdklogger.h"
#include "olvix/testseam/fakebus.h"
#include "support/logtrigger.h"
#include "support/testfiles.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#ifdef Q_OS_UNIX
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN
#include "fileholder.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#endif

using lumatra_swir::serials::connectedSerials;
using lumatra_swir::serials::ParameterFileError;
using lumatra_swir::testsupport::contentOf;
using lumatra_swir::testsupport::LogTrigger;
using lumatra_swir::testsupport::missingContent;
using lumatra_swir::testsupport::writeFile;
using olvix::testseam::FakeBus;

namespace {

// The exact bytes a scan leaves during the enumeration when the file held nothing before: CR LF
// line ends and an empty line that closes the section. Tests compare it byte for byte or append it
// to other sections, so a change to the writer's layout shows up here first.
const QByteArray suppressingOnly =
    QByteArrayLiteral("[CONFIG]\r\nSuppressWarnOnMissingCorrection=1\r\n\r\n");

// The message of the E that connectedSerials() throws, or none.
template<typename E> std::optional<QString> errorOf()
{
    // The serials are dropped, since only the message counts here. An exception of a type other
    // than E is not caught and passes on to the caller, so asking for ParameterFileError does not
    // hide an olvix::Error of another type.
    try {
        connectedSerials();
    } catch (const E &error) {
        return QString::fromUtf8(error.what());
    }
    return std::nullopt;
}

// Records of a logger as "level message" lines, for as long as it lives.
class LogCapture
{
public:
    // Adds a sink of its own to the logger and lowers the level to debug, remembering the old
    // level for the destructor. The ring keeps the last 256 records, so a test that logs more than
    // that loses its oldest lines.
    explicit LogCapture(std::shared_ptr<spdlog::logger> logger)
        : m_logger(std::move(logger)),
          m_sink(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256)),
          m_level(m_logger->level())
    {
        // Level and message only, without time or logger name, so that tests can compare whole
        // lines such as "debug Connected cameras: 0".
        m_sink->set_pattern("%l %v");
        // spdlog does not lock its list of sinks, so no other thread may log through this logger
        // while the sink is added here or removed in the destructor.
        m_logger->sinks().push_back(m_sink);
        // Most of the lines the tests look for are debug records; at a higher level the logger
        // would drop them before they reach the sink.
        m_logger->set_level(spdlog::level::debug);
    }
    ~LogCapture()
    {
        // The sink is found again by its pointer, so sinks added by others stay. Left in place, it
        // would go on recording for as long as anyone uses the logger.
        auto &sinks = m_logger->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), m_sink), sinks.end());
        m_logger->set_level(m_level);
    }
    // A copy would remove the same sink and set the level back a second time, at a moment when
    // another capture may be in use.
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const
    {
        QStringList result;
        // Each formatted record ends with the line end that spdlog adds, which trimmed() takes
        // off. Reading does not empty the ring, so a second call returns the earlier lines again.
        for (const std::string &line : m_sink->last_formatted())
            result.append(QString::fromStdString(line).trimmed());
        return result;
    }

private:
    // Has to stay declared before m_level: members are initialised in the order of their
    // declaration, and m_level is read from this logger.
    std::shared_ptr<spdlog::logger> m_logger;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> m_sink;
    spdlog::level::level_enum m_level;
};

// The scanning process of guardchild.cpp, built beside this suite.
QString guardChild()
{
#ifdef Q_OS_WIN
    return QCoreApplication::applicationDirPath() + QStringLiteral("/guardchild.exe");
#else
    return QCoreApplication::applicationDirPath() + QStringLiteral("/guardchild");
#endif
}

// The first line that `process` writes on standard output, without its line
// end; what came when it ended or 30 s passed without one.
QByteArray firstLine(QProcess &process)
{
    QByteArray output;
    // One deadline for the whole loop: output that arrives in small pieces does not start the 30 s
    // anew.
    const QDeadlineTimer deadline(30000);
    while (!output.contains('\n') && !deadline.hasExpired()) {
        // At least 1 ms is passed on, so that the call still looks for output when the deadline
        // runs out between the loop's test and this line. A wait that fails while the process
        // still runs is no reason to stop; the deadline decides then.
        if (!process.waitForReadyRead(
                static_cast<int>(qMax<qint64>(deadline.remainingTime(), 1))) &&
            process.state() == QProcess::NotRunning)
            break;
        output += process.readAllStandardOutput();
    }
    // On Windows the child's text-mode output ends its lines with CR LF. Cutting at the LF leaves
    // "in enumeration" with a CR behind it, which trimmed() removes.
    return output.left(output.indexOf('\n')).trimmed();
}

#ifdef Q_OS_UNIX
// Lets user 4321 read and write `path` through a POSIX access control list
// (setfacl of Debian's acl); why not where this file system has none.
QString grantUser4321(const QString &setfacl, const QString &path)
{
    // Returns an empty string on success and otherwise the text that the callers pass to QSKIP.
    // The user is given by number, so no account 4321 has to exist, and -m adds the entry without
    // dropping those already there.
    QProcess set;
    set.start(setfacl, {QStringLiteral("-m"), QStringLiteral("u:4321:rw"), path});
    if (!set.waitForFinished(30000) || set.exitStatus() != QProcess::NormalExit)
        return QStringLiteral("setfacl did not finish");
    // A non-zero exit status is taken as a file system without such lists, and setfacl's own words
    // go into the skip message.
    if (set.exitCode() != 0)
        return QStringLiteral("no access control lists here: ") +
               QString::fromLocal8Bit(set.readAllStandardError());
    return {};
}
#endif

#ifdef Q_OS_WIN
// The pointer leads into the QString's own buffer, which is zero-terminated UTF-16, the same as
// wchar_t text on Windows. It is valid only while that string lives and stays unchanged, so it
// must not be kept beyond the call it is passed to.
const wchar_t *wide(const QString &text)
{
    return reinterpret_cast<const wchar_t *>(text.utf16());
}

// The file held open as another program may hold it: for reading, sharing
// reading and writing but not deletion, so that nothing can be renamed over it.
class HeldFile
{
public:
    // FILE_SHARE_WRITE is what lets the guard, and contentOf() in the tests, still open the file.
    // Leaving out FILE_SHARE_DELETE is what makes a rename over it fail, so the guard has to
    // rewrite the file in place.
    explicit HeldFile(const QString &path)
        : m_handle(CreateFileW(wide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))
    {}
    ~HeldFile()
    {
        // A failed CreateFileW gives INVALID_HANDLE_VALUE, which is not null, hence isOpen() and
        // no plain test of the handle.
        if (isOpen())
            CloseHandle(m_handle);
    }
    // Two objects with one handle would close it twice.
    HeldFile(const HeldFile &) = delete;
    HeldFile &operator=(const HeldFile &) = delete;

    bool isOpen() const { return m_handle != INVALID_HANDLE_VALUE; }

    // The content of the file this handle was opened on, whatever its name
    // names now.
    QByteArray content() const
    {
        QByteArray result;
        // Every read moves the handle's position, and a second content() would start at the end
        // and return nothing. The text returned on failure matches no expected content, so the
        // comparison in the test fails and shows it.
        if (SetFilePointer(m_handle, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
            return "(no seek)";
        char buffer[4096];
        DWORD count = 0;
        // A successful read of 0 bytes marks the end of the file, so both conditions are needed:
        // the first stops at an error, the second at the end.
        while (ReadFile(m_handle, buffer, static_cast<DWORD>(sizeof buffer), &count, nullptr) &&
               count > 0)
            result.append(buffer, count);
        return result;
    }

private:
    HANDLE m_handle;
};

// Owns memory that the security functions allocate for their caller.
struct LocalFreeDeleter
{
    // LocalFree is the release that the Windows documentation asks for with these buffers; delete
    // would be wrong. unique_ptr does not call the deleter for a null pointer.
    void operator()(void *memory) const noexcept { LocalFree(memory); }
};
using LocalMemory = std::unique_ptr<void, LocalFreeDeleter>;

// The file's DACL in SDDL, "P" after "D:" when protected; or the failure.
QString daclOf(const QString &path)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD status =
        GetNamedSecurityInfoW(wide(path), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, &descriptor);
    // Taken over before the status is looked at, so that each return below frees it. When the call
    // failed the pointer is still null and nothing is freed.
    const LocalMemory ownDescriptor(descriptor);
    if (status != ERROR_SUCCESS)
        return QStringLiteral("GetNamedSecurityInfoW failed: %1").arg(status);
    wchar_t *text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr))
        return QStringLiteral("no SDDL: %1").arg(GetLastError());
    // The QString built in the return statement copies the text before ownText frees the buffer.
    const LocalMemory ownText(text);
    return QString::fromWCharArray(text);
}

// Sets the file's DACL from SDDL; the error code, 0 on success.
DWORD setDacl(const QString &path, const QString &sddl)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(wide(sddl), SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        return GetLastError();
    // Has to live until the end of the function: the dacl obtained below points into this
    // descriptor and is no allocation of its own.
    const LocalMemory ownDescriptor(descriptor);
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted))
        return GetLastError();
    // A copy that can be written to, because SetNamedSecurityInfoW takes the name as a non-const
    // pointer.
    std::wstring name = path.toStdWString();
    // The PROTECTED flag cuts the file off from what its folder would pass on. Without it the
    // inherited entries would be merged in and daclOf() would not read back "D:P".
    return SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                 nullptr, nullptr, dacl, nullptr);
}
#endif

} // namespace

// Qt Test runs the private slots as tests, with init() before and cleanup() after every data row,
// so no row sees the files of another. A slot named with _data fills the table that the slot
// without the suffix reads through QFETCH, and the column names have to agree with the names
// fetched.
class TestConnectedSerials : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void guard_data();
    void guard();
    void refusedFile_data();
    void refusedFile();
    void readOnlyFile();
    void missingFolder();
    void parameterFileIsAFolder();
    void fileHeldOpenByAnotherProgram();
    void fileHeldForAMoment_data();
    void fileHeldForAMoment();
    void explicitPermissionsKept();
    void modeKept();
    void accessControlListKept();
    void folderRefusingNewFiles();
    void noCamera();
    void twoCameras();
    void refusalEndsTheEnumeration();
    void failureAfterTheFileWasChanged_data();
    void failureAfterTheFileWasChanged();
    void restoreFailure_data();
    void restoreFailure();
    void dataDirectoryEndingInSeparator();
    void noProgramPath();
    void simulatedCameras();
    void killedDuringTheScan_data();
    void killedDuringTheScan();
    void twoProcessesAtOnce();
    void writerRacingTheGuard_data();
    void writerRacingTheGuard();
    void notARegularFile_data();
    void notARegularFile();
    void linkToARegularFile();
    void ownerKept();
    void ownerKeptWhereItCannotBeGiven();
    void unusableJournal_data();
    void unusableJournal();
    void fullVolume_data();
    void fullVolume();
    void fileThatWouldOutgrowTheReadLimit();
    void abandonedLockFile_data();
    void abandonedLockFile();
    void killedWhileRewritingInPlace_data();
    void killedWhileRewritingInPlace();
    void killedWhereTheFolderRefusesNewFiles_data();
    void killedWhereTheFolderRefusesNewFiles();
    void leftoversOfAKilledWrite();

private:
    QString paramIni() const;
    QString olvixFolder() const;
    // The journal and lock names are spelled out here and not taken from the guard. Tests plant
    // files under these names and look for them, so a renamed suffix in the guard has to be
    // changed here too.
    QString journal() const { return paramIni() + QStringLiteral(".lumatra-journal"); }
    QString lockFile() const { return paramIni() + QStringLiteral(".lumatra-lock"); }
    // Runs at every open attempt: remembers the file as the SDK sees it at
    // the first one and then writes `meanwhile` (when not null) over it.
    void watchFile(const QByteArray &meanwhile = {});

    // An optional, so that init() can build a new directory for each row and cleanup() can choose
    // the moment of its removal.
    std::optional<QTemporaryDir> m_dataDirectory;
    // What XDG_DATA_HOME names: where this user's own files go.
    std::optional<QTemporaryDir> m_userData;
    // Optional also because simulatedCameras() drops the fake bus to reach the simulated
    // transport.
    std::optional<FakeBus> m_bus;
    std::optional<LogCapture> m_log;
    // Holds missingContent until a hook has run, so a scan that never reached the enumeration can
    // be told from one that saw an empty file.
    QByteArray m_during;
    // A value of 0 after a scan proves that it was refused before the first camera was opened.
    int m_attempts = 0;
};

void TestConnectedSerials::init()
{
    m_dataDirectory.emplace();
    QVERIFY(m_dataDirectory->isValid());
    // The scan does not make this folder by itself; missingFolder() removes it again to show that.
    QVERIFY(QDir(m_dataDirectory->path()).mkdir(QStringLiteral("olvix")));
    // Set before the scan of each test, and inherited by child processes. guardchild sets
    // ProgramData once more from its command line.
    qputenv("ProgramData", QFile::encodeName(QDir::toNativeSeparators(m_dataDirectory->path())));
    m_userData.emplace();
    QVERIFY(m_userData->isValid());
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_userData->path()));
    m_bus.emplace();
    // Comes last of the objects, so the captured lines begin with the test's own actions.
    m_log.emplace(lumatra_swir::core::programLogger());
    m_during = missingContent;
    m_attempts = 0;
}

void TestConnectedSerials::cleanup()
{
    m_log.reset();
    m_bus.reset();
    // The environment belongs to the whole process, so a value left behind would reach the next
    // test. OLVIX_SIM_CAMERAS is set by one test only, but clearing it here also covers a test
    // that ends early at a failed check.
    qunsetenv("ProgramData");
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("OLVIX_SIM_CAMERAS");
    m_userData.reset();
    // init() may have failed before the directory was there, and paramIni() and olvixFolder() both
    // dereference it.
    if (m_dataDirectory) {
        // Leave nothing read-only behind for the folder's removal.
        if (QFileInfo(olvixFolder()).isDir())
            QFile::setPermissions(olvixFolder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                     QFileDevice::ExeOwner);
        // Comes after the folder, whose permissions decide whether the file can be reached. The
        // isFile() test matters: some tests put a folder, a FIFO or a link to /dev/zero under this
        // name, and setting permissions follows a link, which as root would change the device
        // itself.
        if (QFileInfo(paramIni()).isFile())
            QFile::setPermissions(paramIni(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        m_dataDirectory.reset();
    }
}

QString TestConnectedSerials::paramIni() const
{
    // Native separators, because error messages and log lines are compared with this text from
    // their first character on. Usable only between init() and cleanup(), since it needs the data
    // directory.
    return QDir::toNativeSeparators(
        m_dataDirectory->filePath(QStringLiteral("olvix/dk7_genicam_param.ini")));
}

QString TestConnectedSerials::olvixFolder() const
{
    return QDir::toNativeSeparators(m_dataDirectory->filePath(QStringLiteral("olvix")));
}

void TestConnectedSerials::watchFile(const QByteArray &meanwhile)
{
    // The content is captured by value, because the hook runs long after this call has returned.
    // The previous hook of the bus is replaced, so a test that needs its own hook sets it instead
    // of calling this.
    m_bus->onOpenAttempt = [this, meanwhile] {
        // Every attempt is counted but only the first looks at the file. With cameras = {7} there
        // is a second attempt after camera 7, which finds nothing more; without this return it
        // would overwrite the other program's content again.
        if (m_attempts++ > 0)
            return;
        m_during = contentOf(paramIni());
        // Null and empty differ here: QByteArray() means that nobody interferes, while
        // QByteArray("") would empty the file. A failing QVERIFY leaves only this lambda; the scan
        // goes on, but the test is marked as failed.
        if (!meanwhile.isNull())
            QVERIFY(writeFile(paramIni(), meanwhile));
    };
}

void TestConnectedSerials::guard_data()
{
    // The columns "before" and "meanwhile" are inputs, "during" and "after" are expected bytes.
    // Since whole files are compared, each row also fixes line ends and the order of sections and
    // keys.
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("during");
    QTest::addColumn<QByteArray>("meanwhile"); // written by someone else during the enumeration
    QTest::addColumn<QByteArray>("after");

    // A file that had to be created stays behind, empty: the section added for the scan is taken
    // out whole, which leaves 0 bytes, but the file itself is not deleted.
    QTest::newRow("missing file") << missingContent << suppressingOnly << QByteArray()
                                  << QByteArray("");
    QTest::newRow("empty file") << QByteArray("") << suppressingOnly << QByteArray()
                                << QByteArray("");
    // The key keeps its place between A and B both when it is set and when it is put back.
    QTest::newRow("key 0, other keys untouched")
        << QByteArray("[CONFIG]\r\nA=x\r\nSuppressWarnOnMissingCorrection=0\r\nB=y\r\n\r\n")
        << QByteArray("[CONFIG]\r\nA=x\r\nSuppressWarnOnMissingCorrection=1\r\nB=y\r\n\r\n")
        << QByteArray()
        << QByteArray("[CONFIG]\r\nA=x\r\nSuppressWarnOnMissingCorrection=0\r\nB=y\r\n\r\n");
    QTest::newRow("key absent")
        << QByteArray("[CONFIG]\r\nA=x\r\n\r\n")
        << QByteArray("[CONFIG]\r\nA=x\r\nSuppressWarnOnMissingCorrection=1\r\n\r\n")
        << QByteArray() << QByteArray("[CONFIG]\r\nA=x\r\n\r\n");
    // An empty previous value counts as no value: the key takes the "1" in its old place, before
    // A, but is removed at the end instead of being set to nothing again.
    QTest::newRow("key empty, gone afterwards")
        << QByteArray("[CONFIG]\r\nSuppressWarnOnMissingCorrection=\r\nA=x\r\n\r\n")
        << QByteArray("[CONFIG]\r\nSuppressWarnOnMissingCorrection=1\r\nA=x\r\n\r\n")
        << QByteArray() << QByteArray("[CONFIG]\r\nA=x\r\n\r\n");
    QTest::newRow("key 1") << suppressingOnly << suppressingOnly << QByteArray() << suppressingOnly;
    // The new section goes to the end of the file and the sections before it keep their order.
    QTest::newRow("no CONFIG among other sections")
        << QByteArray("[a]\r\nx=1\r\n\r\n[b]\r\ny=2\r\n\r\n")
        << QByteArray("[a]\r\nx=1\r\n\r\n[b]\r\ny=2\r\n\r\n") + suppressingOnly << QByteArray()
        << QByteArray("[a]\r\nx=1\r\n\r\n[b]\r\ny=2\r\n\r\n");
    // The section did not exist before the scan, so the restore removes it as a whole. "Other=5",
    // which someone put into it meanwhile, goes with it.
    QTest::newRow("added CONFIG removed with what was added to it")
        << QByteArray("[a]\r\nx=1\r\n\r\n") << QByteArray("[a]\r\nx=1\r\n\r\n") + suppressingOnly
        << QByteArray("[a]\r\nx=1\r\n\r\n[CONFIG]\r\nSuppressWarnOnMissingCorrection=1\r\n"
                      "Other=5\r\n\r\n")
        << QByteArray("[a]\r\nx=1\r\n\r\n");
    // Shows that the restore edits the file as it is then and does not write back a saved copy:
    // x=2, new=3 and section b were added during the scan and stay, while the key alone goes from
    // 1 back to 0.
    QTest::newRow("change to another section survives")
        << QByteArray("[a]\r\nx=1\r\n\r\n[CONFIG]\r\nSuppressWarnOnMissingCorrection=0\r\n\r\n")
        << QByteArray("[a]\r\nx=1\r\n\r\n[CONFIG]\r\nSuppressWarnOnMissingCorrection=1\r\n\r\n")
        << QByteArray("[a]\r\nx=2\r\nnew=3\r\n\r\n[CONFIG]\r\n"
                      "SuppressWarnOnMissingCorrection=1\r\n\r\n[b]\r\n\r\n")
        << QByteArray("[a]\r\nx=2\r\nnew=3\r\n\r\n[CONFIG]\r\n"
                      "SuppressWarnOnMissingCorrection=0\r\n\r\n[b]\r\n\r\n");
    // The lookup falls back to DEFAULT, so the previous value is "0" although CONFIG has no such
    // key. The restore sets this value in CONFIG instead of removing the key, and the file ends up
    // with one line more than it had.
    QTest::newRow("key only in DEFAULT")
        << QByteArray("[DEFAULT]\r\nSuppressWarnOnMissingCorrection=0\r\n\r\n[CONFIG]\r\nA=x\r\n")
        << QByteArray("[DEFAULT]\r\nSuppressWarnOnMissingCorrection=0\r\n\r\n"
                      "[CONFIG]\r\nA=x\r\nSuppressWarnOnMissingCorrection=1\r\n\r\n")
        << QByteArray()
        << QByteArray("[DEFAULT]\r\nSuppressWarnOnMissingCorrection=0\r\n\r\n"
                      "[CONFIG]\r\nA=x\r\nSuppressWarnOnMissingCorrection=0\r\n\r\n");
    // Key names are told apart by case: the lower-case key is neither read as the previous value
    // nor changed, and the guard's own key is added after it and removed again.
    QTest::newRow("key in other capitals left alone")
        << QByteArray("[CONFIG]\r\nsuppresswarnonmissingcorrection=0\r\n\r\n")
        << QByteArray("[CONFIG]\r\nsuppresswarnonmissingcorrection=0\r\n"
                      "SuppressWarnOnMissingCorrection=1\r\n\r\n")
        << QByteArray() << QByteArray("[CONFIG]\r\nsuppresswarnonmissingcorrection=0\r\n\r\n");
    // The value put back is the looked-up one. %(v)s is resolved through v=7 in DEFAULT, so the
    // file holds "7" afterwards and the reference is gone.
    QTest::newRow("previous value looked up")
        << QByteArray("[DEFAULT]\r\nv=7\r\n\r\n[CONFIG]\r\n"
                      "SuppressWarnOnMissingCorrection=%(v)s\r\n\r\n")
        << QByteArray("[DEFAULT]\r\nv=7\r\n\r\n[CONFIG]\r\n"
                      "SuppressWarnOnMissingCorrection=1\r\n\r\n")
        << QByteArray()
        << QByteArray("[DEFAULT]\r\nv=7\r\n\r\n[CONFIG]\r\n"
                      "SuppressWarnOnMissingCorrection=7\r\n\r\n");
    // The rewrite puts the whole file into one form: "k : v" becomes "k=v", "w  =  1 2  " becomes
    // "w=1 2" with the inner blank kept, and the continued value of multi keeps its tab. Each
    // section ends with one empty line, even the empty section a.
    QTest::newRow("comments, blanks, colons and byte-order mark gone")
        << QByteArray("\xEF\xBB\xBF# head\n[z]\n  ; note\nk : v\n\nw  =  1 2  \n"
                      "[CONFIG]\nSuppressWarnOnMissingCorrection = 0\nmulti = a\n\tb\n[a]\n")
        << QByteArray("[z]\r\nk=v\r\nw=1 2\r\n\r\n[CONFIG]\r\nSuppressWarnOnMissingCorrection=1\r\n"
                      "multi=a\r\n\tb\r\n\r\n[a]\r\n\r\n")
        << QByteArray()
        << QByteArray("[z]\r\nk=v\r\nw=1 2\r\n\r\n[CONFIG]\r\nSuppressWarnOnMissingCorrection=0\r\n"
                      "multi=a\r\n\tb\r\n\r\n[a]\r\n\r\n");
    // A CR alone ends a line when reading, but the file is written with CR LF, so it does not come
    // back byte for byte.
    QTest::newRow("CR-only line ends")
        << QByteArray("[CONFIG]\rSuppressWarnOnMissingCorrection=0\r\r") << suppressingOnly
        << QByteArray() << QByteArray("[CONFIG]\r\nSuppressWarnOnMissingCorrection=0\r\n\r\n");
}

void TestConnectedSerials::guard()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, during);
    QFETCH(QByteArray, meanwhile);
    QFETCH(QByteArray, after);

    // Nothing is written for the "missing file" row, so the guard has to create the file itself.
    if (before != missingContent)
        QVERIFY(writeFile(paramIni(), before));
    m_bus->cameras = {7};
    watchFile(meanwhile);

    QCOMPARE(connectedSerials(), QList<quint64>{7});
    QCOMPARE(m_during, during);
    QCOMPARE(contentOf(paramIni()), after);
    // Every camera opened for its serial number has been closed again; one left open would be out
    // of reach for the next scan.
    QVERIFY(m_bus->openCameras().isEmpty());
    // QSaveFile leaves no temporary file behind.
    QCOMPARE(QDir(m_dataDirectory->filePath(QStringLiteral("olvix"))).entryList(QDir::Files),
             QStringList{"dk7_genicam_param.ini"});
}

void TestConnectedSerials::refusedFile_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("fragment");

    QTest::newRow("line outside any section")
        << QByteArray("k=v\n[CONFIG]\n") << "line 1: key line outside any section";
    QTest::newRow("key twice") << QByteArray("[CONFIG]\nA=1\nA=2\n")
                               << "line 3: key 'A' occurs twice";
    QTest::newRow("section twice")
        << QByteArray("[CONFIG]\n[a]\n[CONFIG]\n") << "line 3: section 'CONFIG' occurs twice";
    QTest::newRow("line without separator")
        << QByteArray("[a]\nnonsense\n[CONFIG]\n") << "line 2: neither";
    // The byte E4 announces two more bytes in UTF-8, and a line end follows instead.
    QTest::newRow("not UTF-8") << QByteArray("[CONFIG]\nA=\xE4\n") << "line 2: not valid UTF-8";
    // From here on the files can be parsed; it is the lookup of the previous value that fails. It
    // has to happen before the 1 is written, because a value that cannot be read could not be put
    // back.
    QTest::newRow("percent sign in the previous value")
        << QByteArray("[CONFIG]\nSuppressWarnOnMissingCorrection=50%\n")
        << "'%' must be followed by '%' or '('";
    QTest::newRow("previous value refers to a missing key")
        << QByteArray("[CONFIG]\nSuppressWarnOnMissingCorrection=%(nothing)s\n")
        << "refers to missing key 'nothing'";
    // The references lead from a to b and back to a without end; the limit on the depth of the
    // lookup stops them.
    QTest::newRow("previous value circular")
        << QByteArray("[CONFIG]\nSuppressWarnOnMissingCorrection=%(a)s\na=%(b)s\nb=%(a)s\n")
        << "deeper than 10 levels";
}

void TestConnectedSerials::refusedFile()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, fragment);

    QVERIFY(writeFile(paramIni(), before));
    m_bus->cameras = {7};
    watchFile();
    const std::optional<QString> error = errorOf<ParameterFileError>();
    QVERIFY2(error, "no error");
    // The message begins with the path, so that a user knows which file to repair.
    QVERIFY2(error->startsWith(paramIni()), qPrintable(*error));
    QVERIFY2(error->contains(fragment), qPrintable(*error));
    // The refusal comes before any write: even the LF line ends, which a rewrite would turn into
    // CR LF, are still there.
    QCOMPARE(contentOf(paramIni()), before);
    QCOMPARE(m_attempts, 0);
}

void TestConnectedSerials::readOnlyFile()
{
    const QByteArray before("[CONFIG]\nSuppressWarnOnMissingCorrection=0\n");
    QVERIFY(writeFile(paramIni(), before));
    // The folder stays writable, so on POSIX a rename over the file would succeed. The scan still
    // has to refuse a file marked as read-only, and leave it as it is.
    QVERIFY(QFile::setPermissions(paramIni(), QFileDevice::ReadOwner | QFileDevice::ReadUser));
    m_bus->cameras = {7};
    watchFile();
    QVERIFY_THROWS_EXCEPTION(ParameterFileError, connectedSerials());
    QCOMPARE(contentOf(paramIni()), before);
    QCOMPARE(m_attempts, 0);
}

void TestConnectedSerials::missingFolder()
{
    // Only the SDK's folder is removed; the data directory itself stays, so the check below can
    // show that the scan did not create the folder, a lock or a journal in it.
    QVERIFY(QDir(m_dataDirectory->filePath(QStringLiteral("olvix"))).removeRecursively());
    m_bus->cameras = {7};
    watchFile();
    const std::optional<QString> error = errorOf<ParameterFileError>();
    QVERIFY2(error, "no error");
    QVERIFY2(error->startsWith(paramIni() + ": cannot create"), qPrintable(*error));
    QCOMPARE(QDir(m_dataDirectory->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{});
    QCOMPARE(m_attempts, 0);
}

void TestConnectedSerials::parameterFileIsAFolder()
{
    // Reading fails here in a way that must not pass for a missing file, or the scan would try to
    // create one under the name of the folder.
    QVERIFY(QDir().mkdir(paramIni()));
    watchFile();
    const std::optional<QString> error = errorOf<ParameterFileError>();
    QVERIFY2(error, "no error");
    QVERIFY2(error->startsWith(paramIni() + ": cannot read"), qPrintable(*error));
    QVERIFY(QFileInfo(paramIni()).isDir());
    QCOMPARE(m_attempts, 0);
}

void TestConnectedSerials::fileHeldOpenByAnotherProgram()
{
#ifndef Q_OS_WIN
    QSKIP("POSIX renames over files that others hold open");
#else
    const QByteArray before("[CONFIG]\r\nA=x\r\n\r\n");
    QVERIFY(writeFile(paramIni(), before));
    const HeldFile held(paramIni());
    QVERIFY2(held.isOpen(), qPrintable(QStringLiteral("CreateFileW: %1").arg(GetLastError())));

    // What makes the atomic replace impossible: no file can be renamed over
    // the held one (Wine refuses it as Windows does).
    const QString other = olvixFolder() + QStringLiteral("\\other.ini");
    QVERIFY(writeFile(other, "other"));
    const bool renamed = MoveFileExW(wide(other), wide(paramIni()), MOVEFILE_REPLACE_EXISTING) != 0;
    QVERIFY2(!renamed, "renamed over a file held without FILE_SHARE_DELETE");
    QVERIFY(QFile::remove(other));

    m_bus->cameras = {7};
    // Reads through the handle and not by name. Had the file been replaced, the handle would still
    // show the old content, so seeing the 1 here proves a write into the very same file.
    m_bus->onOpenAttempt = [this, &held] {
        if (m_attempts++ == 0)
            m_during = held.content();
    };
    QCOMPARE(connectedSerials(), QList<quint64>{7});
    // Both writes reached the held file itself: it was rewritten in place,
    // longer and then shorter again.
    QCOMPARE(m_during, QByteArray("[CONFIG]\r\nA=x\r\nSuppressWarnOnMissingCorrection=1\r\n\r\n"));
    QCOMPARE(held.content(), before);
    // By name as well as through the handle: both still lead to the same file, and the shorter
    // restore left no rest of the longer text at its end.
    QCOMPARE(contentOf(paramIni()), before);
    QCOMPARE(QDir(olvixFolder()).entryList(QDir::Files), QStringList{"dk7_genicam_param.ini"});
#endif
}

void TestConnectedSerials::fileHeldForAMoment_data()
{
    QTest::addColumn<QString>("sharing");
    // Not even readable meanwhile.
    QTest::newRow("nothing shared") << QStringLiteral("none");
    // Readable, but neither a rename over it nor a write in place works.
    QTest::newRow("shared for reading") << QStringLiteral("read");
}

// A virus scanner or a backup holds the parameter file for a moment: the
// scan waits for it instead of failing.
void TestConnectedSerials::fileHeldForAMoment()
{
#ifndef Q_OS_WIN
    QSKIP("Only Windows keeps a file that a program holds from being written or replaced");
#else
    const QByteArray before("[CONFIG]\r\nA=x\r\n\r\n");
    QVERIFY(writeFile(paramIni(), before));
    QFETCH(QString, sharing);
    // Held for 1500 ms, so the scan gets through only if it keeps trying for longer than that, for
    // reading in one row and for writing in the other.
    const auto holder = holdFile(paramIni(), sharing, 1500);
    QVERIFY(holder);
    m_bus->cameras = {7};
    // Turns an exception into a failure that carries its message; otherwise the reason for giving
    // up would not show in the test's result.
    try {
        QCOMPARE(connectedSerials(), QList<quint64>{7});
    } catch (const std::exception &e) {
        QFAIL(e.what());
    }
    // The holder has to be gone before the content is compared, since it may share nothing at all.
    QVERIFY(holder->waitForFinished(30000));
    QCOMPARE(contentOf(paramIni()), before);
    QCOMPARE(QDir(olvixFolder()).entryList(QDir::Files), QStringList{"dk7_genicam_param.ini"});
#endif
}

void TestConnectedSerials::explicitPermissionsKept()
{
#ifndef Q_OS_WIN
    QSKIP("Windows ACLs only; the POSIX mode: modeKept");
#else
    const QByteArray before("[CONFIG]\r\nA=x\r\n\r\n");
    QVERIFY(writeFile(paramIni(), before));
    // Protected from inheritance, so that a replacement would not get it:
    // full access for everyone and the system, nothing inherited.
    const QString explicitDacl = QStringLiteral("D:P(A;;FA;;;WD)(A;;FA;;;SY)");
    const DWORD status = setDacl(paramIni(), explicitDacl);
    QVERIFY2(status == 0, qPrintable(QStringLiteral("SetNamedSecurityInfoW: %1").arg(status)));
    // The list is read back and this text is the one compared at the end, because the system may
    // store a different spelling from the one it was given.
    const QString set = daclOf(paramIni());
    if (!set.startsWith(QLatin1String("D:P(")))
        QSKIP(qPrintable(QLatin1String("the system keeps no DACL of the file's own (Wine maps it "
                                       "onto the Unix mode); reads back ") +
                         set));

    m_bus->cameras = {7};
    watchFile();
    QCOMPARE(connectedSerials(), QList<quint64>{7});
    // The permissions could also survive by the file not being touched at all; this shows that it
    // was rewritten twice in between.
    QCOMPARE(m_during, QByteArray("[CONFIG]\r\nA=x\r\nSuppressWarnOnMissingCorrection=1\r\n\r\n"));
    QCOMPARE(contentOf(paramIni()), before);
    QCOMPARE(daclOf(paramIni()), set);
#endif
}

void TestConnectedSerials::modeKept()
{
#ifndef Q_OS_UNIX
    QSKIP("POSIX modes only; Windows ACLs: explicitPermissionsKept");
#else
    // Neither the mode a new file gets nor the one of QSaveFile's temporary file.
    const QByteArray before("[CONFIG]\r\nA=x\r\n\r\n");
    QVERIFY(writeFile(paramIni(), before));
    QVERIFY(QFile::setPermissions(paramIni(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadGroup |
                                                  QFileDevice::WriteGroup));
    // Read back instead of spelled out, because permissions() also reports the rights of the
    // current user, which setPermissions() was not given.
    const QFileDevice::Permissions mode = QFile::permissions(paramIni());
    // A bus without cameras is enough here: the file is changed and restored even when no camera
    // is found, as noCamera() shows.
    QCOMPARE(connectedSerials(), QList<quint64>{});
    QCOMPARE(contentOf(paramIni()), before);
    QCOMPARE(QFile::permissions(paramIni()), mode);
#endif
}

// A parameter file with a POSIX access control list (user 4321 may read and
// write it): the scan keeps the list and the mode, so user 4321 keeps access
// and the group gets none.
void TestConnectedSerials::accessControlListKept()
{
#ifndef Q_OS_LINUX
    QSKIP("POSIX access control lists are Linux's here");
#else
    const QString setfacl = QStandardPaths::findExecutable(QStringLiteral("setfacl"));
    const QString getfacl = QStandardPaths::findExecutable(QStringLiteral("getfacl"));
    if (setfacl.isEmpty() || getfacl.isEmpty())
        QSKIP("no setfacl/getfacl (Debian's acl)");
    const QByteArray before("[CONFIG]\r\nA=x\r\n\r\n");
    QVERIFY(writeFile(paramIni(), before));
    // With an access control list the group bits of the mode show the list's mask. Here the
    // group's own entry stays r-- while the mask becomes rw-, so copying the mode alone would give
    // the group a right to write that it never had. Comparing the full list catches that.
    QVERIFY(QFile::setPermissions(paramIni(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadGroup));
    if (const QString refused = grantUser4321(setfacl, paramIni()); !refused.isEmpty())
        QSKIP(qPrintable(refused));
    const auto acl = [&getfacl, this] {
        QProcess get;
        get.start(getfacl, {QStringLiteral("--omit-header"), paramIni()});
        get.waitForFinished(30000);
        return get.readAllStandardOutput();
    };
    const QByteArray listBefore = acl();
    // Makes sure the entry is there before the scan; otherwise two equal lists without it would
    // pass.
    QVERIFY2(listBefore.contains("user:4321:rw-"), listBefore.constData());

    QCOMPARE(connectedSerials(), QList<quint64>{});
    QCOMPARE(contentOf(paramIni()), before);
    QCOMPARE(acl(), listBefore);
#endif
}

void TestConnectedSerials::folderRefusingNewFiles()
{
    const QByteArray before("[CONFIG]\r\nA=x\r\n\r\n");
    QVERIFY(writeFile(paramIni(), before));
    // Read and enter, but not write: the file can still be opened and rewritten, while no
    // temporary file, journal or lock can be created beside it.
    QVERIFY(QFile::setPermissions(olvixFolder(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    {
        // Tries the restriction out instead of asking for the user or the platform. Where the
        // probe can be created the situation under test does not exist, so the test is skipped.
        QFile probe(olvixFolder() + QDir::separator() + QStringLiteral("probe"));
        if (probe.open(QIODevice::WriteOnly)) {
            probe.close();
            probe.remove();
            QSKIP("this user can create files in a folder without write permission (root "
                  "can; a Windows folder's read-only attribute does not stop it)");
        }
    }

    m_bus->cameras = {7};
    watchFile();
    // The scan has to succeed without any new file in the folder, which leaves writing into the
    // existing file as the only way to set and restore the key.
    QCOMPARE(connectedSerials(), QList<quint64>{7});
    QCOMPARE(m_during, QByteArray("[CONFIG]\r\nA=x\r\nSuppressWarnOnMissingCorrection=1\r\n\r\n"));
    QCOMPARE(contentOf(paramIni()), before);
    QCOMPARE(QDir(olvixFolder()).entryList(QDir::Files), QStringList{"dk7_genicam_param.ini"});
}

void TestConnectedSerials::noCamera()
{
    // Even an empty bus gets one open attempt, the one that reports no further camera, so the hook
    // still runs and sees the file.
    watchFile();
    QCOMPARE(connectedSerials(), QList<quint64>{});
    QCOMPARE(m_during, suppressingOnly);
    QCOMPARE(contentOf(paramIni()), QByteArray(""));
    // Where the file is rewritten in place (under Wine every file's
    // permissions are its own), each write says so in one more line.
    const QStringList lines = m_log->lines().filter(
        QRegularExpression(QStringLiteral("^(?!debug .*: writing \\d+ bytes in place$)")));
    // The whole list is compared, so the order counts as well: the restore is logged after the
    // cameras were counted, and a new debug line in the scan has to be added here.
    QCOMPARE(lines,
             (QStringList{"debug param_ini: " + paramIni(),
                          "debug " + paramIni() + ": setting SuppressWarnOnMissingCorrection to 1",
                          "debug open_cam_ex: no further camera found on interface 'GenICam'",
                          "debug Connected cameras: 0",
                          "debug " + paramIni() + ": restoring SuppressWarnOnMissingCorrection"}));
}

void TestConnectedSerials::twoCameras()
{
    // Deliberately not in ascending order: the serials come back in the order of the bus and are
    // not sorted.
    m_bus->cameras = {30, 10};
    QCOMPARE(connectedSerials(), (QList<quint64>{30, 10}));
    QCOMPARE(m_bus->openedCameras(), (QList<quint64>{30, 10}));
    QVERIFY(m_bus->openCameras().isEmpty());
    QVERIFY(m_log->lines().contains("debug Connected cameras: 2"));

    // Nothing stays held: the next call finds both again.
    QCOMPARE(connectedSerials(), (QList<quint64>{30, 10}));
}

void TestConnectedSerials::refusalEndsTheEnumeration()
{
    // Whatever the refusal says, even for the very first camera, it is no failure.
    m_bus->cameras = {30, 10};
    // A refused open is how the enumeration learns that there is nothing more to open. The text is
    // therefore logged and not thrown, and the result is an empty list even with two cameras
    // connected.
    m_bus->openRefusal = QStringLiteral("USB3 bandwidth exhausted: 'x'");
    watchFile();
    QCOMPARE(connectedSerials(), QList<quint64>{});
    QCOMPARE(m_during, suppressingOnly);
    QCOMPARE(contentOf(paramIni()), QByteArray(""));
    const QStringList lines = m_log->lines();
    QVERIFY(lines.contains("debug open_cam_ex: USB3 bandwidth exhausted: 'x'"));
    QVERIFY(lines.contains("debug Connected cameras: 0"));
}

void TestConnectedSerials::failureAfterTheFileWasChanged_data()
{
    QTest::addColumn<QList<quint64>>("failingSerialRead");
    QTest::addColumn<QList<quint64>>("failingCloseOnce");
    QTest::addColumn<QString>("message");
    // The cameras that the bus still counts as open after the error. It is empty except where a
    // close fails on the way out, which is not tried again.
    QTest::addColumn<QList<quint64>>("stillOpen");

    QTest::newRow("serial read of the second camera")
        << QList<quint64>{20} << QList<quint64>{} << "camera 20: serial number cannot be read"
        << QList<quint64>{};
    // The failed close is tried again on the way out.
    QTest::newRow("close of the first camera")
        << QList<quint64>{} << QList<quint64>{10} << "camera 10: close failed" << QList<quint64>{};
    // A close that fails on the way out does not replace the first error.
    QTest::newRow("first error wins")
        << QList<quint64>{10} << QList<quint64>{20} << "camera 10: serial number cannot be read"
        << QList<quint64>{20};
}

void TestConnectedSerials::failureAfterTheFileWasChanged()
{
    QFETCH(QList<quint64>, failingSerialRead);
    QFETCH(QList<quint64>, failingCloseOnce);
    QFETCH(QString, message);
    QFETCH(QList<quint64>, stillOpen);

    const QByteArray before("[CONFIG]\r\nSuppressWarnOnMissingCorrection=0\r\n\r\n");
    QVERIFY(writeFile(paramIni(), before));
    m_bus->cameras = {10, 20, 30};
    // The fake bus keeps sets, while the test table holds lists; the iterator pair converts them.
    m_bus->failingSerialRead = QSet<quint64>(failingSerialRead.begin(), failingSerialRead.end());
    m_bus->failingCloseOnce = QSet<quint64>(failingCloseOnce.begin(), failingCloseOnce.end());
    watchFile();
    const std::optional<QString> error = errorOf<olvix::Error>();
    QVERIFY2(error, "no error");
    QCOMPARE(*error, message);
    QCOMPARE(m_during, suppressingOnly);
    // The camera error leaves connectedSerials() only after the key has been put back.
    QCOMPARE(contentOf(paramIni()), before);
    // The same three cameras in every row, even where the first one cannot be read: the
    // enumeration opens them all before the first serial number is asked for.
    QCOMPARE(m_bus->openedCameras(), (QList<quint64>{10, 20, 30}));
    QCOMPARE(m_bus->openCameras(), stillOpen);
}

void TestConnectedSerials::restoreFailure_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("meanwhile");
    QTest::addColumn<QString>("fragment");
    QTest::addColumn<QByteArray>("after");
    // False where the old state could not be reached; the scan then has to log a warning besides
    // throwing. It does not say whether an error was thrown, as every row expects one.
    QTest::addColumn<bool>("restored");

    // The key was absent before the scan, so the restore wants to remove it and finds no section.
    // That is reported as an error, but the key is gone as intended and no warning follows.
    QTest::newRow("CONFIG removed by someone else")
        << QByteArray("[CONFIG]\r\nA=x\r\n\r\n") << QByteArray("[b]\r\n\r\n")
        << "no section 'CONFIG'" << QByteArray("[b]\r\n\r\n") << true;
    // The other program's A=y stays: a failed removal does not bring back the older content of the
    // section.
    QTest::newRow("key removed by someone else")
        << QByteArray("[CONFIG]\r\nA=x\r\n\r\n") << QByteArray("[CONFIG]\r\nA=y\r\n\r\n")
        << "no such key to remove" << QByteArray("[CONFIG]\r\nA=y\r\n\r\n") << true;
    QTest::newRow("added CONFIG removed by someone else")
        << QByteArray("[a]\r\n\r\n") << QByteArray("[a]\r\nk=1\r\n\r\n") << "no section 'CONFIG'"
        << QByteArray("[a]\r\nk=1\r\n\r\n") << true;
    // The looked-up value "50%" cannot be set back; the text as stored can.
    QTest::newRow("previous value with a doubled percent")
        << QByteArray("[CONFIG]\r\nSuppressWarnOnMissingCorrection=50%%\r\n\r\n") << QByteArray()
        << "cannot set '50%'"
        << QByteArray("[CONFIG]\r\nSuppressWarnOnMissingCorrection=50%%\r\n\r\n") << true;
    // The file can no longer be parsed, so no key in it can be changed. It is left exactly as the
    // other program wrote it, which is the one row with a warning.
    QTest::newRow("file made unreadable by someone else")
        << QByteArray("[CONFIG]\r\n\r\n") << QByteArray("[CONFIG]\r\nbroken\r\n")
        << "line 2: neither" << QByteArray("[CONFIG]\r\nbroken\r\n") << false;
}

void TestConnectedSerials::restoreFailure()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, meanwhile);
    QFETCH(QString, fragment);
    QFETCH(QByteArray, after);
    QFETCH(bool, restored);

    QVERIFY(writeFile(paramIni(), before));
    m_bus->cameras = {10, 20};
    watchFile(meanwhile);
    const std::optional<QString> error = errorOf<ParameterFileError>();
    QVERIFY2(error, "no error");
    QVERIFY2(error->contains(fragment), qPrintable(*error));
    // An error from the restore must not keep cameras open either.
    QVERIFY(m_bus->openCameras().isEmpty());
    QCOMPARE(contentOf(paramIni()), after);
    // Exactly one warning is asked for: filter() keeps the lines that contain the text, and two of
    // them would count as no match.
    const bool warned = m_log->lines().filter("warning parameter file not restored: ").size() == 1;
    QCOMPARE(warned, !restored);
}

void TestConnectedSerials::dataDirectoryEndingInSeparator()
{
    // The directory now ends in a separator, and the first log line has to show the same path as
    // without it, so no doubled separator may get in.
    qputenv("ProgramData", QFile::encodeName(QDir::toNativeSeparators(m_dataDirectory->path()) +
                                             QDir::separator()));
    QCOMPARE(connectedSerials(), QList<quint64>{});
    QCOMPARE(m_log->lines().first(), "debug param_ini: " + paramIni());
}

void TestConnectedSerials::noProgramPath()
{
    qunsetenv("ProgramData");
    // Without ProgramData the program falls back to a directory outside the test's own. It is
    // asked for here only to find out whether an SDK folder exists there.
    const QString fallbackFolder = QDir::fromNativeSeparators(
        lumatra_swir::core::dataDirectory().path + QStringLiteral("/olvix"));
    // On a machine with the SDK the scan would change its real parameter file, so the test must
    // not go on. Where the folder does not exist, the scan fails and leaves nothing behind.
    if (QFileInfo::exists(fallbackFolder))
        QSKIP("this machine has a real SDK folder; it is not touched by tests");
    QVERIFY_THROWS_EXCEPTION(ParameterFileError, connectedSerials());
    const QStringList lines = m_log->lines();
    QVERIFY(!lines.isEmpty());
    QVERIFY2(lines.first().startsWith("warning no program path"), qPrintable(lines.first()));
}

void TestConnectedSerials::simulatedCameras()
{
    // Without the fake bus: the simulated transport, which reads the
    // parameter file when it opens a camera, as the maker's driver does.
    m_bus.reset();
    QStringList sdkLog;
    // The handler writes into a local list by reference, so it has to be taken off before that
    // list goes out of scope.
    olvix::setLogHandler(
        [&sdkLog](olvix::LogLevel, const QString &message) { sdkLog.append(message); });

    // The blanks around the first number are there on purpose: entries are separated by commas and
    // trimmed.
    qputenv("OLVIX_SIM_CAMERAS", " 12 ,34");
    QCOMPARE(connectedSerials(), (QList<quint64>{12, 34}));
    olvix::setLogHandler({});
    // Silence of the SDK is the point of the whole guard: the transport read the key as 1 when it
    // opened the cameras.
    QCOMPARE(sdkLog, QStringList{}); // no warning about the missing correction data

    qputenv("OLVIX_SIM_CAMERAS", "12,x");
    // One bad entry spoils the list: camera 12 is not reported either. The complaint arrives as a
    // refused open and so ends the enumeration without an error.
    QCOMPARE(connectedSerials(), QList<quint64>{});
    QVERIFY(m_log->lines().contains(
        "debug open_cam_ex: OLVIX_SIM_CAMERAS: bad entry 'x': not a serial number"));
}

void TestConnectedSerials::killedDuringTheScan_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after"); // after the next scan, that of this process
    QTest::addColumn<QString>("error");    // of the next scan

    // For a key that was not there, the recovery has to remove it and not write an empty value.
    QTest::newRow("key absent") << QByteArray("[CONFIG]\r\nA=x\r\n\r\n")
                                << QByteArray("[CONFIG]\r\nA=x\r\n\r\n") << QString();
    QTest::newRow("key 0")
        << QByteArray("[CONFIG]\r\nSuppressWarnOnMissingCorrection=0\r\nA=x\r\n\r\n")
        << QByteArray("[CONFIG]\r\nSuppressWarnOnMissingCorrection=0\r\nA=x\r\n\r\n") << QString();
    QTest::newRow("CONFIG absent")
        << QByteArray("[a]\r\nx=1\r\n\r\n") << QByteArray("[a]\r\nx=1\r\n\r\n") << QString();
    // The dead scan added the section and its key to an empty file; the recovery has to bring it
    // back to 0 bytes.
    QTest::newRow("empty file") << QByteArray("") << QByteArray("") << QString();
    // The journal puts back the reference; the next scan's own restore then
    // writes the looked-up value, as every scan does.
    QTest::newRow("key with a reference")
        << QByteArray(
               "[DEFAULT]\r\nv=7\r\n\r\n[CONFIG]\r\nSuppressWarnOnMissingCorrection=%(v)s\r\n"
               "\r\n")
        << QByteArray(
               "[DEFAULT]\r\nv=7\r\n\r\n[CONFIG]\r\nSuppressWarnOnMissingCorrection=7\r\n\r\n")
        << QString();
    // The journal puts back "50%%"; the next scan's own restore fails to set
    // the looked-up "50%" and its destructor puts back the stored text.
    QTest::newRow("key with a doubled percent")
        << QByteArray("[CONFIG]\r\nSuppressWarnOnMissingCorrection=50%%\r\n\r\n")
        << QByteArray("[CONFIG]\r\nSuppressWarnOnMissingCorrection=50%%\r\n\r\n")
        << QStringLiteral("cannot set '50%'");
}

void TestConnectedSerials::killedDuringTheScan()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(QString, error);

    QVERIFY(writeFile(paramIni(), before));
    QProcess child;
    // The child's error output goes to the test's own, so that standard output holds nothing but
    // the lines guardchild prints.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(guardChild(), {m_dataDirectory->path(), QStringLiteral("hang")});
    QVERIFY2(child.waitForStarted(30000), qPrintable(child.errorString()));
    // The child prints this from its hook at the first open attempt, so from here on the 1 is in
    // the file and the child stands still until it is killed.
    QCOMPARE(firstLine(child), QByteArray("in enumeration"));
    const QByteArray during = contentOf(paramIni());
    QVERIFY2(during.contains("SuppressWarnOnMissingCorrection=1\r\n"), during.constData());
    // A kill gives the child no chance to run destructors; what is in the folder afterwards is all
    // that the next scan can work with.
    child.kill();
    QVERIFY(child.waitForFinished(30000));

    // What the killed process left: the "1", its journal and its lock.
    QCOMPARE(contentOf(paramIni()), during);
    QVERIFY(QFileInfo::exists(journal()));
    QVERIFY(QFileInfo::exists(lockFile()));

    // The next scan takes the dead process's lock, puts the key back from
    // the journal first and so takes the original value for its own.
    m_bus->cameras = {7};
    watchFile();
    if (error.isEmpty()) {
        QCOMPARE(connectedSerials(), QList<quint64>{7});
    } else {
        const std::optional<QString> message = errorOf<ParameterFileError>();
        QVERIFY2(message && message->contains(error), qPrintable(message.value_or("no error")));
    }
    // The same bytes as in the killed scan: the new one started from the recovered original and
    // not from the leftover 1.
    QCOMPARE(m_during, during);
    QCOMPARE(contentOf(paramIni()), after);
    // Exactly one recovery is logged. Together with the folder listing below, which shows no
    // journal, it means that the entry was used once and then removed.
    QCOMPARE(m_log->lines().filter("after an interrupted scan, from " + journal()).size(), 1);
    QCOMPARE(QDir(olvixFolder()).entryList(QDir::Files), QStringList{"dk7_genicam_param.ini"});
}

void TestConnectedSerials::twoProcessesAtOnce()
{
    // Without the lock between processes, one scan read the other's "1" as
    // the original in about a third of such rounds, and the key stayed at 1.
    const QByteArray before("[CONFIG]\r\nA=x\r\nSuppressWarnOnMissingCorrection=0\r\n\r\n");
    QVERIFY(writeFile(paramIni(), before));
    // Each child makes 20 scans and checks at every open attempt that the key is at 1. A scan that
    // restored the key while the other was still enumerating would make that child end with status
    // 1 and the reason.
    const QStringList arguments{m_dataDirectory->path(), QStringLiteral("rounds"),
                                QStringLiteral("20")};
    QProcess first;
    QProcess second;
    // Both are started before either is waited for; otherwise the second would run after the first
    // and they would never meet.
    for (QProcess *child : {&first, &second}) {
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child->start(guardChild(), arguments);
    }
    for (QProcess *child : {&first, &second}) {
        QVERIFY2(child->waitForStarted(30000), qPrintable(child->errorString()));
        // Longer than the other waits, since each child also has to wait for the scans of the
        // other.
        QVERIFY(child->waitForFinished(90000));
        const QByteArray output = child->readAllStandardOutput().trimmed();
        QVERIFY2(child->exitStatus() == QProcess::NormalExit && child->exitCode() == 0,
                 output.constData());
        QCOMPARE(output, QByteArray("done"));
    }
    // The 0 has to survive 40 scans. One scan that took the other's 1 for the original would leave
    // it there for good.
    QCOMPARE(contentOf(paramIni()), before);
    QCOMPARE(QDir(olvixFolder()).entryList(QDir::Files), QStringList{"dk7_genicam_param.ini"});
}

void TestConnectedSerials::writerRacingTheGuard_data()
{
    QTest::addColumn<QString>("moment"); // the guard's log line the other program writes at
    QTest::addColumn<int>("times");      // how many times it writes there
    QTest::addColumn<QByteArray>("during");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QString>("error");

    const QByteArray key0("[CONFIG]\r\nSuppressWarnOnMissingCorrection=0\r\n\r\n");
    const QByteArray key1("[CONFIG]\r\nSuppressWarnOnMissingCorrection=1\r\n\r\n");
    const QByteArray w1("[w1]\r\nn=1\r\n\r\n");
    // What the other program has added after 5 and after 10 writes. The guard tries each write 5
    // times; the restore and then the destructor make 10 tries, hence w10 in the last row and w5
    // where only the writing of the 1 is tried.
    QByteArray w5;
    QByteArray w10;
    for (int k = 1; k <= 10; ++k) {
        const QByteArray section =
            "[w" + QByteArray::number(k) + "]\r\nn=" + QByteArray::number(k) + "\r\n\r\n";
        if (k <= 5)
            w5 += section;
        w10 += section;
    }

    // Between the guard's reading and its writing: it reads again and makes
    // its change on the other program's content.
    QTest::newRow("before the 1 is written")
        << "setting" << 1 << key1 + w1 << key0 + w1 << QString();
    // The section appears only after the enumeration, so it is absent from the content seen during
    // the scan but has to survive the restore.
    QTest::newRow("before the restore is written")
        << "restoring" << 1 << key1 << key0 + w1 << QString();
    // Never a quiet moment: the guard gives up and leaves the other program's
    // content, without having written anything.
    QTest::newRow("before every write of the 1")
        << "setting" << 99 << missingContent << key0 + w5
        << "changed by another program each time it was about to be written (5 times)";
    // The restore and then the destructor's try give up: the "1" stays, with
    // the journal, and the next scan puts the key back.
    QTest::newRow("before every write of the restore")
        << "restoring" << 99 << key1 << key1 + w10
        << "changed by another program each time it was about to be written (5 times)";
}

void TestConnectedSerials::writerRacingTheGuard()
{
    QFETCH(QString, moment);
    QFETCH(int, times);
    QFETCH(QByteArray, during);
    QFETCH(QByteArray, after);
    QFETCH(QString, error);

    const QByteArray before("[CONFIG]\r\nSuppressWarnOnMissingCorrection=0\r\n\r\n");
    QVERIFY(writeFile(paramIni(), before));
    m_bus->cameras = {7};
    watchFile();
    // Counts the other program's writes and names its sections, so the file shows afterwards how
    // often it got in between.
    int written = 0;
    {
        // Another program adds a section of its own to what it reads.
        const LogTrigger otherProgram(
            lumatra_swir::core::programLogger(), paramIni() + ": " + moment, [&] {
                // After the wanted number of writes the other program keeps quiet and the guard's
                // next try goes through. With 99 it outlasts the guard's tries.
                if (written == times)
                    return;
                ++written;
                const QByteArray section = "[w" + QByteArray::number(written) +
                                           "]\r\nn=" + QByteArray::number(written) + "\r\n\r\n";
                // Runs inside the guard's own log call, so it falls exactly between reading and
                // writing. It adds to the current content, as a program would that knows nothing
                // of the scan.
                QVERIFY(writeFile(paramIni(), contentOf(paramIni()) + section));
            });
        if (error.isEmpty()) {
            QCOMPARE(connectedSerials(), QList<quint64>{7});
        } else {
            const std::optional<QString> message = errorOf<ParameterFileError>();
            QVERIFY2(message && message->startsWith(paramIni()) && message->contains(error),
                     qPrintable(message.value_or("no error")));
        }
    }
    QCOMPARE(m_during, during);
    QCOMPARE(contentOf(paramIni()), after);
    // Shows that the guard noticed the change and read again; the right content alone could also
    // come from a trigger that fired at a harmless moment.
    QVERIFY(
        !m_log->lines().filter("changed by another program meanwhile; reading it again").isEmpty());
    QVERIFY(m_bus->openCameras().isEmpty());

    // Only the last row ends with the key at 1. The trigger is gone by now, so the scan below runs
    // undisturbed and can use the journal left behind.
    if (after.contains("SuppressWarnOnMissingCorrection=1")) {
        QVERIFY(QFileInfo::exists(journal()));
        // Lets the hook set by watchFile() act as for a first attempt again.
        m_attempts = 0;
        QCOMPARE(connectedSerials(), QList<quint64>{7});
        // Only the key changes back; the ten sections of the other program stay. This also shows
        // that the recovery works on the present file and not on a saved copy.
        QCOMPARE(contentOf(paramIni()), QByteArray(after).replace("Correction=1", "Correction=0"));
    }
    QCOMPARE(QDir(olvixFolder()).entryList(QDir::Files), QStringList{"dk7_genicam_param.ini"});
}

void TestConnectedSerials::notARegularFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("fragment");

    // Reading blocked the scan until some program opened the FIFO for writing.
#ifdef Q_OS_UNIX
    QTest::newRow("FIFO") << "fifo"
                          << "cannot read: not a regular file";
#endif
    // Reading took all memory.
#ifdef Q_OS_LINUX
    QTest::newRow("link to /dev/zero") << "zero"
                                       << "cannot read: not a regular file";
#endif
    // The limit is 16 * 1024 * 1024 = 16777216 bytes, and a file of exactly one byte more is the
    // smallest that has to be refused.
    QTest::newRow("one byte larger than 16 MiB")
        << "large"
        << "cannot read: larger than 16777216 bytes (16777217 bytes)";
}

void TestConnectedSerials::notARegularFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, fragment);

    // Describes what lies under the name without opening it, since reading a FIFO would block and
    // /dev/zero never ends. The three numbers tell whether it is a link, whether it is a regular
    // file, and its size.
    const auto what = [this] {
        const QFileInfo info(paramIni());
        return QStringLiteral("%1 %2 %3").arg(info.isSymLink()).arg(info.isFile()).arg(info.size());
    };
    if (kind == "large") {
        QFile large(paramIni());
        QVERIFY(large.open(QIODevice::WriteOnly));
        // Sets the size without writing 16 MiB of data.
        QVERIFY(large.resize(16 * 1024 * 1024 + 1));
    }
#ifdef Q_OS_UNIX
    // Both kinds are made only where the system has them; the rows in the data function stand
    // under matching conditions.
    if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(paramIni()).constData(), 0600), 0);
    if (kind == "zero")
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), paramIni()));
#endif
    const QString found = what();
    m_bus->cameras = {7};
    watchFile();
    const std::optional<QString> error = errorOf<ParameterFileError>();
    QVERIFY2(error, "no error");
    QVERIFY2(error->startsWith(paramIni() + ": " + fragment), qPrintable(*error));
    // The thing found there was neither replaced by a regular file nor changed in size.
    QCOMPARE(what(), found);
    QCOMPARE(m_attempts, 0);
    // A refused file leaves no journal, which the next scan would otherwise take for an
    // interrupted one, and no lock.
    QVERIFY(!QFileInfo::exists(journal()));
    QVERIFY(!QFileInfo::exists(lockFile()));
}

void TestConnectedSerials::linkToARegularFile()
{
#ifndef Q_OS_UNIX
    QSKIP("QFile::link makes a shortcut on Windows, which is a file of its own");
#else
    // The guard edits the file the link leads to, as the writer always has
    // (QSaveFile replaces the link's target); the link stays.
    const QString target = m_dataDirectory->filePath(QStringLiteral("elsewhere/real.ini"));
    const QByteArray before("[CONFIG]\r\nA=x\r\n\r\n");
    QVERIFY(writeFile(target, before));
    QVERIFY(QFile::link(target, paramIni()));
    m_bus->cameras = {7};
    watchFile();
    QCOMPARE(connectedSerials(), QList<quint64>{7});
    QCOMPARE(m_during, QByteArray("[CONFIG]\r\nA=x\r\nSuppressWarnOnMissingCorrection=1\r\n\r\n"));
    // A rename onto the link's own name would have put a regular file in its place.
    QVERIFY(QFileInfo(paramIni()).isSymLink());
    QCOMPARE(contentOf(target), before);
    // QDir::System also lists entries that are not regular files, so nothing of that sort goes
    // unnoticed beside the link.
    QCOMPARE(QDir(olvixFolder()).entryList(QDir::Files | QDir::System),
             QStringList{"dk7_genicam_param.ini"});
    // The replacement is made where the target lies, so that folder has to be clear of temporary
    // files as well.
    QCOMPARE(QDir(QFileInfo(target).path()).entryList(QDir::Files), QStringList{"real.ini"});
#endif
}

void TestConnectedSerials::ownerKept()
{
#ifndef Q_OS_UNIX
    QSKIP("POSIX owners only");
#else
    if (::geteuid() != 0)
        QSKIP("only root can give a file to another user");
    // A scan by root made another user's file root's: QSaveFile gives the
    // replacement the mode, but the owner of the process that writes it.
    const QByteArray before("[CONFIG]\r\nA=x\r\n\r\n");
    QVERIFY(writeFile(paramIni(), before));
    const QByteArray name = QFile::encodeName(paramIni());
    // Plain numbers, different for user and group, so no accounts are needed and a mix-up of the
    // two would show.
    QCOMPARE(::chown(name.constData(), 12345, 12346), 0);
    // With mode 0600 the owner is the only ordinary user with access. If the file became root's,
    // that user could no longer open it.
    QCOMPARE(::chmod(name.constData(), 0600), 0);
    const QFileDevice::Permissions mode = QFile::permissions(paramIni());
    m_bus->cameras = {7};
    uint ownerDuring = 0;
    m_bus->onOpenAttempt = [this, &ownerDuring] {
        if (m_attempts++ == 0) {
            m_during = contentOf(paramIni());
            ownerDuring = QFileInfo(paramIni()).ownerId();
            // The journal goes to the file's owner as well, so that a later scan by that user can
            // read it after this one was killed.
            QCOMPARE(QFileInfo(journal()).ownerId(), 12345u);
        }
    };
    QCOMPARE(connectedSerials(), QList<quint64>{7});
    QCOMPARE(m_during, QByteArray("[CONFIG]\r\nA=x\r\nSuppressWarnOnMissingCorrection=1\r\n\r\n"));
    // Checked during the scan too: a scan killed at this point must not leave the file with
    // another owner.
    QCOMPARE(ownerDuring, 12345u);
    QCOMPARE(contentOf(paramIni()), before);
    const QFileInfo info(paramIni());
    QCOMPARE(info.ownerId(), 12345u);
    QCOMPARE(info.groupId(), 12346u);
    QCOMPARE(QFile::permissions(paramIni()), mode);
#endif
}

void TestConnectedSerials::ownerKeptWhereItCannotBeGiven()
{
#ifndef Q_OS_UNIX
    QSKIP("POSIX owners only");
#else
    if (::geteuid() != 0)
        QSKIP("only root can set up a file of another user and scan as a third one");
    // A user who may write another user's file through its group, but may
    // not give a replacement that owner: the file is rewritten in place.
    constexpr uid_t scanner = 65534;
    constexpr uid_t owner = 12345;
    const QFileDevice::Permissions everyone =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
        QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // Anyone may create files in both folders, so it is not the folder that stops a replacement
    // here but only the owner it could not be given.
    QVERIFY(QFile::setPermissions(m_dataDirectory->path(), everyone));
    QVERIFY(QFile::setPermissions(olvixFolder(), everyone));
    const QByteArray before("[CONFIG]\r\nA=x\r\n\r\n");
    QVERIFY(writeFile(paramIni(), before));
    const QByteArray name = QFile::encodeName(paramIni());
    // The file belongs to another user, and its group is the scanner's: with 0660 the group is the
    // scanner's only way to write it.
    QCOMPARE(::chown(name.constData(), owner, scanner), 0);
    QCOMPARE(::chmod(name.constData(), 0660), 0);

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The modifier runs in the child between fork and exec, so this process stays root and can set
    // up and inspect the files.
    child.setChildProcessModifier([] {
        // The order matters: setuid() comes last, because once root's identity is gone the groups
        // can no longer be changed. If a step fails, the child ends with 3 instead of scanning as
        // root, which would prove nothing.
        if (::setgroups(0, nullptr) != 0 || ::setgid(scanner) != 0 || ::setuid(scanner) != 0)
            ::_exit(3);
    });
    child.start(guardChild(),
                {m_dataDirectory->path(), QStringLiteral("rounds"), QStringLiteral("1")});
    QVERIFY2(child.waitForStarted(30000), qPrintable(child.errorString()));
    QVERIFY(child.waitForFinished(30000));
    const QByteArray output = child.readAllStandardOutput().trimmed();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             output.constData());
    QCOMPARE(output, QByteArray("done"));

    const QFileInfo info(paramIni());
    QCOMPARE(info.ownerId(), uint(owner));
    QCOMPARE(info.groupId(), uint(scanner));
    // ReadUser and WriteUser stand for the user who asks, here root in the test process. The other
    // four flags are the 0660 set above.
    QCOMPARE(QFile::permissions(paramIni()), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                 QFileDevice::ReadUser | QFileDevice::WriteUser);
    QCOMPARE(contentOf(paramIni()), before);
    QCOMPARE(QDir(olvixFolder()).entryList(QDir::Files), QStringList{"dk7_genicam_param.ini"});
#endif
}

void TestConnectedSerials::unusableJournal_data()
{
    QTest::addColumn<QByteArray>("journal");
    QTest::addColumn<QString>("reason");

    // Cut off in the middle, as a write that was broken off might leave it.
    QTest::newRow("not JSON") << QByteArray("{\"format\": 1, ") << "not JSON: ";
    QTest::newRow("empty") << QByteArray("") << "not JSON: ";
    QTest::newRow("a list") << QByteArray("[]") << "not a JSON object";
    // Complete and well formed except for the format number, so that number alone has to decide.
    QTest::newRow("another format")
        << QByteArray("{\"format\": 2, \"config\": true, \"value\": null, \"stored\": null}")
        << "unknown format";
    QTest::newRow("no config") << QByteArray("{\"format\": 1}") << "'config' is not true or false";
    // The number 0 in place of the text "0": values are not converted, because the file holds text
    // and has to get exactly that back.
    QTest::newRow("value not text")
        << QByteArray("{\"format\": 1, \"config\": true, \"value\": 0, \"stored\": \"0\"}")
        << "'value' is neither text nor null";
    // A previous value must come with its stored text, which can differ from it: a key holding
    // %(v)s has the looked-up value 7.
    QTest::newRow("value without stored text")
        << QByteArray("{\"format\": 1, \"config\": true, \"value\": \"0\", \"stored\": null}")
        << "'value' and 'stored' disagree";
}

void TestConnectedSerials::unusableJournal()
{
    QFETCH(QByteArray, journal);
    QFETCH(QString, reason);

    // The key is at 1, as a killed scan leaves it. Without a usable journal nobody can tell what
    // it was before.
    const QByteArray before("[CONFIG]\r\nSuppressWarnOnMissingCorrection=1\r\n\r\n");
    QVERIFY(writeFile(paramIni(), before));
    // The fetched column of the same name hides the member function, hence this->.
    QVERIFY(writeFile(this->journal(), journal));
    m_bus->cameras = {7};
    watchFile();
    const std::optional<QString> error = errorOf<ParameterFileError>();
    QVERIFY2(error, "no error");
    QVERIFY2(error->startsWith(this->journal() +
                               ": journal of an interrupted scan cannot be used (" + reason),
             qPrintable(*error));
    QVERIFY2(error->contains("check that file by hand, then delete the journal"),
             qPrintable(*error));
    QCOMPARE(contentOf(paramIni()), before);
    // The bad journal is kept: deleting it would make the next scan take the 1 for the user's own
    // value.
    QCOMPARE(contentOf(this->journal()), journal);
    QCOMPARE(m_attempts, 0);
    // The lock is released on this error path too, so a second try gets the same message and does
    // not wait for a lock.
    QVERIFY(!QFileInfo::exists(lockFile()));
}

// A parameter file just under the size this program reads, whose rewrite
// (CR LF line ends, the key added) would be larger: refused before writing,
// so the key never stays at "1" where no later scan could read it.
void TestConnectedSerials::fileThatWouldOutgrowTheReadLimit()
{
    // The rewrite ends 25 bytes above the limit: there are 43 lines, each gains a CR, and an empty
    // line of 2 bytes closes the section, so 45 bytes are added to a file that lies 20 below it.
    const qint64 target = lumatra_swir::serials::ParameterFileGuard::sizeLimit - 20;
    QByteArray content = "[CONFIG]\nSuppressWarnOnMissingCorrection=0\n";
    content.reserve(target);
    // Forty long lines: their CR LF ends alone take the rewrite past the limit.
    for (int key = 0; key < 40; ++key)
        content += "K" + QByteArray::number(key) + '=' + QByteArray(target / 41, 'v') + '\n';
    // The 5 stands for "Pad=" and the line end, so the file gets exactly the target size, which
    // the next line checks.
    content += "Pad=" + QByteArray(target - content.size() - 5, 'x') + '\n';
    QCOMPARE(content.size(), target);
    QVERIFY(writeFile(paramIni(), content));
    m_bus->cameras = {7};

    const std::optional<QString> message = errorOf<ParameterFileError>();
    QVERIFY2(message && message->contains(QStringLiteral("it would grow to")),
             qPrintable(message.value_or("no error")));
    QCOMPARE(contentOf(paramIni()), content);
    // The size is checked before the enumeration, so no camera was touched.
    QVERIFY(m_bus->openedCameras().isEmpty());
}

void TestConnectedSerials::abandonedLockFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty") << QByteArray();
    // Bytes that name no process, so there is no owner whose life could be checked.
    QTest::newRow("unreadable") << QByteArray("\xff\xfe not a lock");
}

// A lock file that a scan killed between creating and writing it left empty:
// the next scan takes it over at once, instead of waiting a minute and
// failing for ten.
void TestConnectedSerials::abandonedLockFile()
{
    QFETCH(QByteArray, content);
    QFile file(lockFile());
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
    // Dated a minute back, so that it does not look like a lock that another process is creating
    // at this moment. The time is set while the file is open, after the content, because writing
    // would set it anew.
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-60),
                             QFileDevice::FileModificationTime));
    file.close();
    m_bus->cameras = {7};

    QCOMPARE(connectedSerials(), QList<quint64>{7});
    // The scan took the lock for its own and removed it at the end like any other.
    QVERIFY(!QFileInfo::exists(lockFile()));
}

void TestConnectedSerials::fullVolume_data()
{
    QTest::addColumn<int>("fileKiB");
    QTest::addColumn<int>("freeKiB");
    QTest::addColumn<QString>("failure");

    // A small file system of its own, in pages of 4 KiB: the lock takes one,
    // the journal one, the rewrite of the parameter file what it needs.
    QTest::newRow("no room for the journal") << 2 << 4 << "cannot write the journal: ";
    // Two pages are free: the lock and the journal take them and the rewrite finds nothing left.
    QTest::newRow("no room for the rewrite") << 2 << 8 << "dk7_genicam_param.ini: cannot write: ";
    // One page is left for the rewrite of a file of about 20 KiB, so the write starts and fails on
    // the way. A half-written text must not take the place of the file.
    QTest::newRow("no room for a large rewrite")
        << 20 << 12 << "dk7_genicam_param.ini: cannot write: ";
}

// A volume that fills up: the scan fails with the system's reason, and
// neither the parameter file nor a journal is left short or empty.
void TestConnectedSerials::fullVolume()
{
#ifndef Q_OS_LINUX
    QSKIP("needs a small file system of its own (a Linux mount namespace)");
#else
    QFETCH(int, fileKiB);
    QFETCH(int, freeKiB);
    QFETCH(QString, failure);
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty())
        QSKIP("no unshare program for a small file system of its own");
    QByteArray original = "[CONFIG]\r\nSuppressWarnOnMissingCorrection=0\r\n";
    // Fills the file up to the wanted size with keys that the scan has no reason to change. The
    // text already has the form of the guard's output, with CR LF and a closing empty line.
    for (int key = 0; original.size() < fileKiB * 1024; ++key)
        original += "Key" + QByteArray::number(key) + "=some value of the SDK's\r\n";
    original += "\r\n";
    // Kept outside the small file system, which is mounted over the SDK's folder, so the script
    // can copy it in and compare with it afterwards.
    const QString originalCopy = m_dataDirectory->filePath(QStringLiteral("original.ini"));
    QVERIFY(writeFile(originalCopy, original));

    // Mounts 128 KiB over the SDK's folder, fills it with dd until nothing fits, and shortens the
    // filler by the wanted number of KiB to free exactly that much. Then it runs one scan, lists
    // the folder and compares the file. Status 3 is kept for a mount that is not allowed.
    const QString script =
        QStringLiteral("olvix=\"$1/olvix\"\n"
                       "mount -t tmpfs -o size=128k tmpfs \"$olvix\" || exit 3\n"
                       "cp \"$2\" \"$olvix/dk7_genicam_param.ini\"\n"
                       "dd if=/dev/zero of=\"$olvix/filler\" bs=4k 2>/dev/null\n"
                       "truncate -s -%1k \"$olvix/filler\"\n"
                       "\"$3\" \"$1\" rounds 1\n"
                       "echo \"left: $(ls -A \"$olvix\" | tr '\\n' ' ')\"\n"
                       "cmp -s \"$2\" \"$olvix/dk7_genicam_param.ini\" && echo unchanged\n")
            .arg(freeKiB);
    QProcess child;
    // The user and mount namespaces let an ordinary user mount here, and the mount is gone when
    // the script ends. The "sh" after the script is its $0; the data directory, the copy and
    // guardchild follow as $1, $2 and $3.
    child.start(unshare,
                {QStringLiteral("--user"), QStringLiteral("--map-root-user"),
                 QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                 QStringLiteral("sh"), m_dataDirectory->path(), originalCopy, guardChild()});
    QVERIFY2(child.waitForFinished(60000), qPrintable(child.errorString()));
    if (child.exitCode() == 3)
        QSKIP(qPrintable(QStringLiteral("no file system of its own here: ") +
                         QString::fromLocal8Bit(child.readAllStandardError())));
    // Three lines are expected: the scan's error, the listing and "unchanged". The last is printed
    // only if the file still equals the copy, so a damaged file shows as a line too few.
    const QStringList lines =
        QString::fromUtf8(child.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    // The system's own wording is looked up instead of written out, as it may differ between C
    // libraries.
    const QString noSpace =
        QString::fromStdString(std::make_error_code(std::errc::no_space_on_device).message());
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[0].startsWith(QStringLiteral("error: ")) && lines[0].contains(failure) &&
                 lines[0].endsWith(noSpace),
             qPrintable(lines[0]));
    // Only the parameter file and the filler are left: lock, journal and half-written files were
    // removed even though the volume was full.
    QCOMPARE(lines[1], QStringLiteral("left: dk7_genicam_param.ini filler "));
    QCOMPARE(lines[2], QStringLiteral("unchanged"));
#endif
}

void TestConnectedSerials::killedWhileRewritingInPlace_data()
{
    QTest::addColumn<int>("write"); // the write in place the process is killed at
    QTest::addColumn<QByteArray>("text");

    const QByteArray before("[CONFIG]\r\nA=x\r\n\r\n");
    // A scan writes the file twice, first with the 1 and then with the restore, so the numbers 1
    // and 2 choose which of them is cut off.
    QTest::newRow("writing the 1") << 1 << before;
    QTest::newRow("writing the restore") << 2 << before;
    // Every text is a beginning of the one that adds the section.
    QTest::newRow("adding the section") << 1 << QByteArray("[A]\r\nx=1\r\n\r\n");
    // The file is empty before the scan and empty when the process is killed, so its content alone
    // cannot tell that a rewrite was broken off.
    QTest::newRow("file created empty") << 1 << QByteArray();
}

// A file that is rewritten in place (its permissions are its own) and a
// process killed right after emptying it: the file was left empty, and the
// next scan took the empty file for the user's and reported success.
void TestConnectedSerials::killedWhileRewritingInPlace()
{
    QFETCH(int, write);
    QFETCH(QByteArray, text);

    QVERIFY(writeFile(paramIni(), text));
#ifdef Q_OS_WIN
    // Another program holds the file: nothing can be renamed over it.
    const HeldFile held(paramIni());
    QVERIFY(held.isOpen());
#else
    // On POSIX an open file does not prevent a rename. There an access control list of the file's
    // own makes the guard write in place.
    const QString setfacl = QStandardPaths::findExecutable(QStringLiteral("setfacl"));
    if (setfacl.isEmpty())
        QSKIP("no setfacl (Debian's acl)");
    if (const QString refused = grantUser4321(setfacl, paramIni()); !refused.isEmpty())
        QSKIP(qPrintable(refused));
#endif

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(guardChild(),
                {m_dataDirectory->path(), QStringLiteral("stop-in-place"), QString::number(write)});
    QVERIFY2(child.waitForStarted(30000), qPrintable(child.errorString()));
    QCOMPARE(firstLine(child), QByteArray("stopped in place"));
    // The child has emptied the file and written nothing yet, so the user's text now exists only
    // in what the killed scan kept beside it.
    QCOMPARE(contentOf(paramIni()), QByteArray());
    child.kill();
    QVERIFY(child.waitForFinished(30000));

    m_bus->cameras = {7};
    QCOMPARE(connectedSerials(), QList<quint64>{7});
    // The text from before the killed scan is back, although the file itself was empty when this
    // scan began.
    QCOMPARE(contentOf(paramIni()), text);
    // One such line: the broken rewrite was completed first, and the scan then did its ordinary
    // work on the result.
    QCOMPARE(m_log->lines().filter("completing an interrupted rewrite").size(), 1);
    QCOMPARE(QDir(olvixFolder()).entryList(QDir::Files), QStringList{"dk7_genicam_param.ini"});
}

void TestConnectedSerials::killedWhereTheFolderRefusesNewFiles_data()
{
    // The words after the data directory on guardchild's command line, which choose where the
    // first scan stops.
    QTest::addColumn<QStringList>("stop");

    QTest::newRow("in the enumeration") << QStringList{QStringLiteral("hang")};
    QTest::newRow("after emptying the file for the 1")
        << QStringList{QStringLiteral("stop-in-place"), QStringLiteral("1")};
    QTest::newRow("after emptying the file for the restore")
        << QStringList{QStringLiteral("stop-in-place"), QStringLiteral("2")};
}

// A folder that refuses new files, as IT may set up the maker's folder: no
// lock and no journal could be kept beside the file, so a killed scan left
// the key at 1, or the file empty, for good.
void TestConnectedSerials::killedWhereTheFolderRefusesNewFiles()
{
#ifndef Q_OS_UNIX
    QSKIP("a Windows folder's read-only attribute does not stop new files");
#else
    QFETCH(QStringList, stop);

    const QByteArray before("[CONFIG]\r\nA=x\r\nSuppressWarnOnMissingCorrection=0\r\n\r\n");
    QVERIFY(writeFile(paramIni(), before));
    // root may create files anywhere: the scans then run as nobody, who may
    // write the file but not the folder, with a folder of their own.
    const bool asNobody = ::geteuid() == 0;
    constexpr uid_t nobody = 65534;
    // For nobody the rights of others count, so they may read and enter but not write. For an
    // ordinary user the owner's own right to write is taken away.
    const QFileDevice::Permissions folderMode =
        asNobody ? QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                       QFileDevice::ReadOther | QFileDevice::ExeOther
                 : QFileDevice::ReadOwner | QFileDevice::ExeOwner;
    const QFileDevice::Permissions everyone = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                              QFileDevice::WriteOther | QFileDevice::ExeOther;
    QVERIFY(QFile::setPermissions(m_dataDirectory->path(), everyone));
    QVERIFY(QFile::setPermissions(paramIni(), everyone));
    // Set last, because the file has to be created in the folder before it refuses new ones.
    QVERIFY(QFile::setPermissions(olvixFolder(), folderMode));
    if (asNobody) {
        QVERIFY(QFile::setPermissions(m_userData->path(), everyone));
        // The scans keep their lock and journal in this user's folder when the SDK's folder takes
        // none, so it has to belong to the user they run as.
        QCOMPARE(::chown(QFile::encodeName(m_userData->path()).constData(), nobody, nobody), 0);
    }

    // Starts both the scan that is killed and the one after it, so they run as the same user and
    // share the folder that XDG_DATA_HOME names. The second could not find the first one's journal
    // otherwise.
    const auto start = [&](QProcess &child, const QStringList &mode) {
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (asNobody) {
            child.setChildProcessModifier([] {
                if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
                    ::_exit(3);
            });
        }
        child.start(guardChild(), QStringList{m_dataDirectory->path()} + mode);
        return child.waitForStarted(30000);
    };
    QProcess killed;
    QVERIFY2(start(killed, stop), qPrintable(killed.errorString()));
    const QByteArray said = firstLine(killed);
    QVERIFY2(said == "in enumeration" || said == "stopped in place", said.constData());
    killed.kill();
    QVERIFY(killed.waitForFinished(30000));
    // An extra file beside the parameter file means that the folder did accept new files, so this
    // case was not met.
    if (QDir(olvixFolder()).entryList(QDir::Files) != QStringList{"dk7_genicam_param.ini"})
        QSKIP("this user can create files in a folder without write permission");
    // Makes sure the killed scan really left the file changed or empty; without that the recovery
    // would have nothing to prove.
    QVERIFY(contentOf(paramIni()) != before);

    // The next scan of this user puts everything back.
    QProcess next;
    QVERIFY2(start(next, {QStringLiteral("rounds"), QStringLiteral("1")}),
             qPrintable(next.errorString()));
    QVERIFY(next.waitForFinished(30000));
    const QByteArray output = next.readAllStandardOutput().trimmed();
    // The child itself checks that camera 7 is found and that the key is at 1 during its
    // enumeration.
    QVERIFY2(next.exitStatus() == QProcess::NormalExit && next.exitCode() == 0, output.constData());
    QCOMPARE(contentOf(paramIni()), before);
    QCOMPARE(QDir(olvixFolder()).entryList(QDir::Files), QStringList{"dk7_genicam_param.ini"});
    // Nothing of the scans stays in the user's folder either, but the lock's
    // folder.
    QDirIterator kept(m_userData->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    QVERIFY2(!kept.hasNext(), qPrintable(kept.hasNext() ? kept.next() : QString()));
#endif
}

// What a process killed at a rename leaves beside the file: the next scan
// removes it, and nothing that is not its own.
void TestConnectedSerials::leftoversOfAKilledWrite()
{
    const QByteArray before("[CONFIG]\r\nA=x\r\n\r\n");
    QVERIFY(writeFile(paramIni(), before));
    // The names of the guard's half-written files are fixed: one for the parameter file and one
    // for the journal, both ending in ".lumatra-new".
    const QStringList left{QStringLiteral("dk7_genicam_param.ini.lumatra-new"),
                           QStringLiteral("dk7_genicam_param.ini.lumatra-journal.lumatra-new")};
    for (const QString &name : left)
        QVERIFY(writeFile(QDir(olvixFolder()).filePath(name), "half"));
    // The user's own copies, whatever they are called.
    const QStringList own{QStringLiteral("dk7_genicam_param.ini.Ab12Cd"),
                          QStringLiteral("dk7_genicam_param.ini.backup")};
    // The first of these names has the random ending that QSaveFile gives its temporary files.
    // Since a user's copy can look the same, the scan must not clean up by such a pattern.
    for (const QString &name : own)
        QVERIFY(writeFile(QDir(olvixFolder()).filePath(name), "mine"));

    QCOMPARE(connectedSerials(), QList<quint64>{});
    QCOMPARE(contentOf(paramIni()), before);
    // Compared as a sorted list: entryList() sorts by name without regard to case, so "Ab12Cd"
    // comes before "backup".
    QCOMPARE(QDir(olvixFolder()).entryList(QDir::Files),
             (QStringList{"dk7_genicam_param.ini"} + own));
}

// Creates a QCoreApplication without a GUI, so the suite runs without a display; guardChild()
// needs that object for the folder of the program. The .moc include below is required because the
// class with Q_OBJECT is declared in a source file.
QTEST_GUILESS_MAIN(TestConnectedSerials)
#include "tst_connectedserials.moc"
