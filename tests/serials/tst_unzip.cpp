// Unpacking of correction-data archives: name decoding and cleaning, the
// compression methods, that a bad, stopped or killed installation never costs
// an installed file or leaves half a set, and two processes installing the
// same serial at once.

#include "lumatra_swir/core/downloadresults.h"
#include "lumatra_swir/serials/errors.h"
#include "lumatra_swir/serials/seriallock.h"
#include "lumatra_swir/serials/unzip.h"
#include "support/logcapture.h"
#include "support/testfiles.h"
#include "zipfixtures.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <clocale>
#include <system_error>

#include <memory>

#ifdef Q_OS_WIN
#include "fileholder.h"
#include "lumatra_swir/core/windowserror.h"

#include <windows.h>
#endif

using lumatra_swir::core::DownloadResults;
using lumatra_swir::serials::ArchiveError;
using lumatra_swir::serials::SerialLock;
using lumatra_swir::serials::unzip;
using lumatra_swir::serials::UnzipHook;
using lumatra_swir::serials::UnzipStep;
using lumatra_swir::testsupport::contentOf;
using lumatra_swir::testsupport::LogCapture;
using lumatra_swir::testsupport::tree;
using lumatra_swir::testsupport::writeFile;

#ifdef Q_OS_WIN
using lumatra_swir::core::windowsErrorText;
#endif

using Files = QMap<QString, QByteArray>;

namespace {

// Runs unzip() on fixture archives in folders of their own and compares the returned names, the
// folder tree and the file contents with what is expected. Cases that must be interrupted midway
// start a child program, which prints a line when it has reached the requested step; the test
// reads that line and then kills the child or writes a line to let it go on. Table-driven tests
// get their rows from the function of the same name ending in _data. They share one scratch
// directory, where a counter gives each call for a target its own parent folder.
constexpr quint64 serial = 4711;

// What pair.zip installs, and the set it replaces.
const Files oldSet{{"4711_b12", "old b12"}, {"4711_w12", "old w12"}, {"notes/readme.txt", "old"}};
// Same three paths as the old set with different bytes, so comparing contents tells which set a
// file came from. The two data files are 8000 bytes each: 8 bytes repeated 1000 times.
const Files newSet{{"4711_b12", QByteArray("new b12 ").repeated(1000)},
                   {"4711_w12", QByteArray("new w12 ").repeated(1000)},
                   {"notes/readme.txt", "new notes"}};

// The installing process of unzipchild.cpp, built beside this suite.
QString unzipChild()
{
#ifdef Q_OS_WIN
    // Looked up beside the running test program, not in the working directory or the PATH, so the
    // suite can be started from anywhere.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/unzipchild.exe");
#else
    return QCoreApplication::applicationDirPath() + QStringLiteral("/unzipchild");
#endif
}

// The next line that `process` writes on standard output, without its line
// end; what came when it ended or 30 s passed without one.
QByteArray nextLine(QProcess &process)
{
    // One deadline for the whole loop: output that arrives in pieces does not start the 30 s
    // again.
    const QDeadlineTimer deadline(30000);
    // A single wait may deliver only part of a line, so the loop goes on until a complete one is
    // buffered.
    while (!process.canReadLine() && !deadline.hasExpired()) {
        // A failed wait alone does not end the loop, only a failed wait with the process gone. At
        // least 1 ms is passed, because the deadline can expire between the loop's check and this
        // call.
        if (!process.waitForReadyRead(
                static_cast<int>(qMax<qint64>(deadline.remainingTime(), 1))) &&
            process.state() == QProcess::NotRunning)
            break;
    }
    // Takes one line and leaves later ones buffered for the next call. Without a complete line,
    // the fragment that did arrive is returned, so that a failing comparison shows it.
    return process.canReadLine() ? process.readLine().trimmed() : process.readAll().trimmed();
}

// What a set of files looks like on disk: the paths below `target` with the
// folders they need.
QStringList treeOf(const Files &files, QStringList more = {})
{
    // `more` is the caller's list of extra paths, taken by value, and doubles as the list being
    // built. That lets calls be nested to join two sets.
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        more.append(it.key());
        // For "notes/readme.txt" the slash is at 5 and "notes" is added, once however many files
        // share it. Only the direct parent is added: a key "a/b/c" would give "a/b" but not "a",
        // so the sets passed here must not nest deeper than one folder.
        const qsizetype slash = it.key().lastIndexOf(QLatin1Char('/'));
        if (slash > 0 && !more.contains(it.key().left(slash)))
            more.append(it.key().left(slash));
    }
    // Lists compare element by element, so the order has to be fixed before this can be compared
    // with what tree() returns.
    more.sort();
    return more;
}

// Reports failure by its result, because the plain return inside QVERIFY fits only void functions.
// Callers wrap the call in QVERIFY themselves; files written before the failing one stay.
[[nodiscard]] bool writeFiles(const QString &target, const Files &files)
{
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (!writeFile(target + QLatin1Char('/') + it.key(), it.value()))
            return false;
    }
    return true;
}

} // namespace

// Qt Test runs the private slots as test functions, initTestCase() first and each _data function
// ahead of its test. The helpers above the slots are not run by themselves. The scratch directory
// is a member, so it lasts for the whole run and is removed with the test object.
class TestUnzip : public QObject
{
    Q_OBJECT

    QTemporaryDir m_scratch;

    // A fresh target folder inside a fresh parent, so that anything written
    // outside the target shows up in the parent.
    QString freshTarget(const QString &name = QStringLiteral("target"))
    {
        // Counts over all tests and data rows of the run: the third call with the default name
        // gives case3/target. Each target thus has a parent that holds nothing else at the start.
        static int count = 0;
        const QString target = m_scratch.filePath(QStringLiteral("case%1/").arg(++count) + name);
        // QVERIFY returns without a value, which this function cannot do, so it sits in a lambda.
        // A failure is recorded there, and the path is still returned.
        [&] {
            QVERIFY(QDir().mkpath(target));
        }();
        return target;
    }

    // Copies the fixture, because a successful installation deletes its archive. Whatever the
    // fixture is called, the copy is named after the serial, 4711.zip, and this is the name that
    // the tree comparisons expect when an archive stays.
    QString placeArchive(const QString &name, const QString &target)
    {
        const QString archive = target + QStringLiteral("/%1.zip").arg(serial);
        [&] {
            QVERIFY(QFile::copy(fixture(name), archive));
        }();
        return archive;
    }

    // Installs pair.zip over the old set in a fresh target through
    // unzipchild.cpp and kills it where `stop` says (its STOP argument).
    // `target` and `archive` tell where that happened.
    void installKilledAt(const QString &stop, QString &target, QString &archive,
                         const QString &folder = QStringLiteral("target"))
    {
        // Void, so that the checks can be used directly. A failed check leaves only this helper,
        // not the test that called it, which is why callers look at QTest::currentTestFailed()
        // before they go on.
        target = freshTarget(folder);
        QVERIFY(writeFiles(target, oldSet));
        archive = placeArchive(QStringLiteral("pair.zip"), target);
        QProcess child;
        // The child's error output goes to that of the test, which leaves standard output to the
        // lines that nextLine() reads.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(unzipChild(),
                    {QStringLiteral("unzip"), archive, QString::number(serial), stop});
        QVERIFY2(child.waitForStarted(30000), qPrintable(child.errorString()));
        // The kill has to wait for this line: sent earlier, it could hit the child before it
        // reached the requested step, and the test would examine another state than its row names.
        QCOMPARE(nextLine(child), QByteArray("stopped"));
        // Ends the process without running any of its cleanup code, so staged files, renamed
        // originals and the lock stay as they were at that moment.
        child.kill();
        // Waits until the process is really gone. Until then its files could still be open and its
        // process id could still look alive to the next installation.
        QVERIFY(child.waitForFinished(30000));
    }

private slots:
    void initTestCase()
    {
        // When this function fails, Qt Test runs none of the tests, so the others can rely on the
        // scratch directory.
        QVERIFY(m_scratch.isValid());
        // The suite runs under LANG=C: names must not depend on the locale.
        if (qgetenv("LC_ALL") == "C")
            QCOMPARE(QByteArray(std::setlocale(LC_CTYPE, nullptr)), QByteArray("C"));
    }

    void unpacks_data()
    {
        QTest::addColumn<QString>("archive");
        // What unzip() has to return: the names as the archive gives them, before cleaning and
        // with directory entries included. "../x" is returned as "../x" although the file is
        // installed as "x".
        QTest::addColumn<QStringList>("names");
        // What has to be on disk afterwards, by cleaned path below the target, with the full
        // contents.
        QTest::addColumn<Files>("files");
        // The folders that must exist besides the files. They are listed apart because the keys of
        // `files` name only files.
        QTest::addColumn<QStringList>("folders");

        // Adds one row. `folders` can be left out when everything lands directly in the target.
        const auto row = [](const char *title, const char *archive, QStringList names, Files files,
                            QStringList folders = {}) {
            QTest::newRow(title) << QString::fromLatin1(archive) << names << files << folders;
        };
        // The ".." is dropped and the file stays inside the target. Had it been followed, "x"
        // would show up beside the target, where unpacks() looks too.
        row("../x", "dotdot.zip", {"../x"}, {{"x", "dotdot"}});
        row("/abs", "absolute.zip", {"/abs"}, {{"abs", "absolute"}});
        // The drive is removed as a whole and the backslash separates components. The colon is not
        // turned into an underscore here, as it is in the middle of a name below.
        row("C:\\x", "drive.zip", {"C:\\x"}, {{"x", "drive"}});
        // Server and share are both dropped, so the result is "x" and not "server/share/x".
        row("\\\\server\\share\\x", "unc.zip", {"\\\\server\\share\\x"}, {{"x", "unc"}});
        row("a/./b", "dot.zip", {"a/./b"}, {{"a/b", "dot"}}, {"a"});
        row("a//b", "doubleslash.zip", {"a//b"}, {{"a/b", "doubleslash"}}, {"a"});
        // Each of the seven characters between "q" and "x" becomes one underscore; they are
        // neither dropped nor merged into one.
        row("reserved characters", "reserved.zip", {"q<>:|\"?*x"}, {{"q_______x", "reserved"}});
        // Cleaning works on each component and takes off dots and blanks in any mixture: "dir. "
        // becomes "dir" and "name . " becomes "name".
        row("trailing dots and blanks", "trailing.zip", {"dir. /name . "},
            {{"dir/name", "trailing"}}, {"dir"});
        // The components "..." and " . " consist of nothing but dots and blanks. Nothing is left
        // of them, so they vanish from the path instead of becoming folders without a name.
        row("components that become empty", "emptycomponents.zip", {"a/.../ . /b"},
            {{"a/b", "empty"}}, {"a"});
        // "d/e/" holds no file, yet its folder has to be created, and both directory entries count
        // among the returned names.
        row("directory entries", "directories.zip", {"d/", "d/e/", "d/f"}, {{"d/f", "f"}},
            {"d", "d/e"});
        row("deflate", "deflate.zip", {"first.txt", "sub/second.txt"},
            {{"first.txt", QByteArray("first ").repeated(200)}, {"sub/second.txt", "second"}},
            {"sub"});
        row("bzip2", "bzip2.zip", {"b.txt"}, {{"b.txt", QByteArray("bzip2 ").repeated(300)}});
        row("LZMA", "lzma.zip", {"l.txt"}, {{"l.txt", QByteArray("lzma ").repeated(300)}});
        // A name without the UTF-8 flag is read as code page 437, not in the encoding of the
        // system's locale.
        row("code page 437 name", "cp437.zip", {QStringLiteral("über.txt")},
            {{QStringLiteral("über.txt"), "cp437"}});
        // Code page 437 has no euro sign, so this name can come out right only if the flag is
        // heeded.
        row("flagged UTF-8 name", "utf8.zip", {QStringLiteral("größe-€.txt")},
            {{QStringLiteral("größe-€.txt"), "utf8"}});
        // UTF-8 decoders commonly take a leading U+FEFF for a mark and drop it. Here it is part of
        // the name and must survive both in the result and on disk.
        row("byte order mark kept", "bom.zip", {QStringLiteral("\uFEFFbom.txt")},
            {{QStringLiteral("\uFEFFbom.txt"), "bom"}});
        // No entries is not an error: the result holds no names, and the archive is deleted as
        // after any other success.
        row("empty archive", "empty.zip", {}, {});
        // The text stored as the link's destination becomes the content of an ordinary file;
        // unpacks() checks that no symbolic link was made.
        row("link entry becomes a file", "link.zip", {"link"}, {{"link", "target-text"}});
        // The second entry shows that reading goes on correctly after an entry that unpacks to
        // nothing.
        row("empty LZMA entry", "emptylzma.zip", {"empty", "after"},
            {{"empty", ""}, {"after", QByteArray("after ").repeated(100)}});
        row("empty LZMA entries without data", "emptylzmanodata.zip", {"empty", "after"},
            {{"empty", ""}, {"after", ""}});
        // Ties `newSet` to the contents of pair.zip. The later tests that compare with that set
        // rely on the two agreeing.
        row("calibration pair and a note", "pair.zip", {"4711_b12", "4711_w12", "notes/readme.txt"},
            newSet, {"notes"});
        // "d/dup" and "d/./dup" clean to the same path. The later entry wins, and the result still
        // names all three entries.
        row("two entries for one target", "sametarget.zip", {"d/dup", "e/x", "d/./dup"},
            {{"d/dup", "second"}, {"e/x", "x"}}, {"d", "e"});
        // Read by the directory: read on, the data would end at its look-alike
        // of the sizes' record (signature, CRC-32 of "pixels", two sizes).
        QByteArray falseEnd("pixels");
        // Appends the four fields in little-endian order, lowest byte first: 0x08074B50 becomes
        // the bytes 50 4B 07 08. The two sizes are 6, the length of "pixels", so the record fits
        // the data in front of it.
        for (const quint32 field : {0x08074B50U, 0xCE113CCBU, 6U, 6U}) {
            for (int shift = 0; shift < 32; shift += 8)
                falseEnd.append(static_cast<char>((field >> shift) & 0xFF));
        }
        // Data after the look-alike makes a wrong end visible: the entry has 6 + 16 + 4 = 26
        // bytes, and a reader that stopped at the record would deliver only the first 6.
        falseEnd.append("more");
        row("stored, sizes after the data", "sizesafter.zip", {"frame.raw", "next"},
            {{"frame.raw", falseEnd}, {"next", "next"}});
        row("a stub before the entries", "stub.zip", {"a.txt"}, {{"a.txt", "after the stub"}});
        // Only what the central directory lists is returned and installed. A hidden entry that was
        // unpacked as well would fail the comparison of the whole tree.
        row("an entry the directory does not list", "hidden.zip", {"first", "second"},
            {{"first", "first"}, {"second", "second"}});
        row("an entry the directory does not list, after the last", "hiddenlast.zip", {"only"},
            {{"only", "only"}});
        QStringList manyNames;
        Files manyFiles;
        // Spreads 100 small files over four folders, with the number padded to three digits: i = 7
        // gives "f3/e007" holding "entry 7".
        for (int i = 0; i < 100; ++i) {
            const QString name =
                QStringLiteral("f%1/e%2").arg(i % 4).arg(i, 3, 10, QLatin1Char('0'));
            // Kept as a list of its own, because the result is compared in the order f0/e000,
            // f1/e001, f2/e002, while the map sorts its keys by path.
            manyNames.append(name);
            manyFiles.insert(name, QByteArray("entry ") + QByteArray::number(i));
        }
        row("more files than are synced one by one", "many.zip", manyNames, manyFiles,
            {"f0", "f1", "f2", "f3"});
        // The result has to follow the directory, c, a, b, and not the alphabet. The map cannot
        // show this, as it sorts its keys.
        row("central-directory order", "cdorder.zip", {"c", "a", "b"},
            {{"a", "A"}, {"b", "B"}, {"c", "C"}});
        // Takes the archive's place once the archive is read and gone.
        row("entry named like the archive", "selfnamed.zip", {"4711.zip", "after"},
            {{"4711.zip", "inner"}, {"after", "after"}});
    }

    void unpacks()
    {
        QFETCH(QString, archive);
        QFETCH(QStringList, names);
        QFETCH(Files, files);
        QFETCH(QStringList, folders);

        const QString target = freshTarget();
        const QString path = placeArchive(archive, target);

        // Compares the serial and the names together, the names in their order.
        QCOMPARE(unzip(path, serial), DownloadResults(serial, names));
        // An entry called 4711.zip is installed under the archive's own path, so in that row the
        // path exists again and holds the entry's content. In the other rows it has to be gone.
        if (!files.contains(QFileInfo(path).fileName()))
            QVERIFY(!QFileInfo::exists(path));
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            const QFileInfo info(target + QLatin1Char('/') + it.key());
            // isFile() follows links and is true for a link to a file as well, so the link has to
            // be ruled out separately.
            QVERIFY2(info.isFile() && !info.isSymLink(), qPrintable(it.key()));
            QCOMPARE(contentOf(info.filePath()), it.value());
        }
        // Exactly these, nothing beside the target, no temporary files.
        QStringList expected = files.keys() + folders;
        // Files and folders were simply joined. With keys {"d/f"} and folders {"d", "d/e"} the
        // sorted list is d, d/e, d/f.
        expected.sort();
        QCOMPARE(tree(target), expected);
        // The parent was created for this row alone. Anything in it besides the target, hidden
        // files included, was written outside the target.
        const QDir parent = QFileInfo(target).absoluteDir();
        QCOMPARE(parent.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("target")});
    }

    void replacesAnExistingFile()
    {
        const QString target = freshTarget();
        QVERIFY(writeFile(target + QStringLiteral("/old.bin"), "old"));
        unzip(placeArchive(QStringLiteral("replace.zip"), target), serial);
        QCOMPARE(contentOf(target + QStringLiteral("/old.bin")), QByteArray("new"));
        // The exact tree also shows that the replaced original was not left under another name and
        // that the archive is gone.
        QCOMPARE(tree(target), QStringList{QStringLiteral("old.bin")});
    }

    void badArchiveKeepsInstalledFiles_data()
    {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<Files>("before");
        // Equal to `before` in each row below: an archive that fails must change nothing.
        QTest::addColumn<Files>("after");
        // A part of the error text, so that a row passes only if the archive was refused for the
        // expected reason and not for some other one.
        QTest::addColumn<QString>("reason");

        // The good entry is not installed either: an archive installs whole.
        QTest::newRow("CRC-corrupt entry after a good one")
            << QStringLiteral("crc.zip") << Files{{"bad", "previous"}} << Files{{"bad", "previous"}}
            << QStringLiteral("CRC");
        // The first entry is good. An installation that went file by file would leave a new
        // 4711_b12 beside the old 4711_w12, two halves that do not belong together.
        QTest::newRow("calibration pair with a corrupt last entry")
            << QStringLiteral("paircrc.zip")
            << Files{{"4711_b12", "old b12"}, {"4711_w12", "old w12"}}
            << Files{{"4711_b12", "old b12"}, {"4711_w12", "old w12"}}
            << QStringLiteral("entry \"4711_w12\"");
        // Stopped at its stated size, not inflated whole first.
        QTest::newRow("entry inflating past its stated size")
            << QStringLiteral("inflatespast.zip") << Files{{"big", "previous"}}
            << Files{{"big", "previous"}}
            << QStringLiteral("\"big\" holds more than the 1024 bytes its directory record "
                              "states");
        QTest::newRow("encrypted entry")
            << QStringLiteral("encrypted.zip") << Files{{"secret", "previous"}}
            << Files{{"secret", "previous"}} << QStringLiteral("\"secret\" is encrypted");
        QTest::newRow("truncated archive")
            << QStringLiteral("truncated.zip") << Files{{"first.txt", "previous"}}
            << Files{{"first.txt", "previous"}} << QStringLiteral("not a readable ZIP archive");
        QTest::newRow("file entry without a usable name")
            << QStringLiteral("noname.zip") << Files{} << Files{}
            << QStringLiteral("names no file");
        // The good entry would take the archive's own path. The test compares that path with the
        // fixture afterwards, so the archive must not have been overwritten before the bad entry
        // was found.
        QTest::newRow("entry named like the archive, then a corrupt entry")
            << QStringLiteral("selfnamedcrc.zip") << Files{} << Files{} << QStringLiteral("CRC");
        // Directory records that do not describe the data they point at.
        QTest::newRow("two records share one local header")
            << QStringLiteral("sharedoffset.zip") << Files{} << Files{}
            << QStringLiteral("share one local header");
        QTest::newRow("local header with another size")
            << QStringLiteral("localsize.zip") << Files{{"a", "previous"}}
            << Files{{"a", "previous"}} << QStringLiteral("does not match its directory record");
        QTest::newRow("local header with another CRC-32")
            << QStringLiteral("localcrc.zip") << Files{{"a", "previous"}}
            << Files{{"a", "previous"}} << QStringLiteral("does not match its directory record");
    }

    void badArchiveKeepsInstalledFiles()
    {
        QFETCH(QString, archive);
        QFETCH(Files, before);
        QFETCH(Files, after);
        QFETCH(QString, reason);

        const QString target = freshTarget();
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QVERIFY(writeFile(target + QLatin1Char('/') + it.key(), it.value()));
        const QString path = placeArchive(archive, target);

        try {
            // Has to throw: QFAIL ends the test if the call returns. Only ArchiveError is caught,
            // so an error of an unrelated type does not pass for a refused archive.
            unzip(path, serial);
            QFAIL("no error");
        } catch (const ArchiveError &error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(reason), error.what());
        }
        QCOMPARE(contentOf(path), contentOf(fixture(archive))); // stays for inspection
        for (auto it = after.cbegin(); it != after.cend(); ++it)
            QCOMPARE(contentOf(target + QLatin1Char('/') + it.key()), it.value());
        // The archive is expected beside the files, and nothing else: a staged file left behind
        // would make the trees differ.
        QStringList expected = after.keys() << QFileInfo(path).fileName();
        expected.sort();
        QCOMPARE(tree(target), expected);
    }

    void linksInTheTargetAreReplacedNotFollowed()
    {
#ifdef Q_OS_UNIX
        const QString target = freshTarget();
        // Lies beside the target, so it can be reached only through the two links made below.
        const QString outside = QFileInfo(target).absolutePath() + QStringLiteral("/outside");
        QVERIFY(writeFile(outside + QStringLiteral("/file"), "untouched"));
        QVERIFY(QFile::link(outside + QStringLiteral("/file"), target + QStringLiteral("/victim")));
        // The second trap is a linked folder: a path that goes through it would create its file in
        // the folder outside.
        QVERIFY(QFile::link(outside, target + QStringLiteral("/linkdir")));

        unzip(placeArchive(QStringLiteral("throughlinks.zip"), target), serial);

        QCOMPARE(contentOf(outside + QStringLiteral("/file")), QByteArray("untouched"));
        // Had "linkdir" been followed, "inner" would be listed here as well.
        QCOMPARE(tree(outside), QStringList{QStringLiteral("file")});
        const QFileInfo victim(target + QStringLiteral("/victim"));
        QVERIFY(victim.isFile() && !victim.isSymLink());
        QCOMPARE(contentOf(victim.filePath()), QByteArray("new"));
        const QFileInfo folder(target + QStringLiteral("/linkdir"));
        // The link was replaced by a real folder, which now holds the new file; what it pointed to
        // keeps its own contents.
        QVERIFY(folder.isDir() && !folder.isSymLink());
        QCOMPARE(contentOf(target + QStringLiteral("/linkdir/inner")), QByteArray("new"));
#else
        QSKIP("needs symbolic links");
#endif
    }

    void refusesWhatCannotFit()
    {
        const QString target = freshTarget();
        QVERIFY(writeFile(target + QStringLiteral("/huge"), "previous"));
        // The message below speaks of 1152921504606846976 bytes, which is 2^60 or 1 EiB. That is
        // far beyond an ordinary disk, so the outcome does not depend on the free space of the
        // machine.
        const QString path = placeArchive(QStringLiteral("huge.zip"), target);
        try {
            unzip(path, serial);
            QFAIL("no error");
        } catch (const lumatra_swir::serials::Error &error) {
            // The message has to name the folder as the platform writes it, the space needed and
            // the space that is free. The last number varies, so only the words around it are
            // checked.
            const QString message = QString::fromUtf8(error.what());
            QVERIFY2(message.contains(QStringLiteral("Not enough free space in ") +
                                      QDir::toNativeSeparators(target)),
                     error.what());
            QVERIFY2(message.contains(QStringLiteral("need 1152921504606846976 bytes")),
                     error.what());
            QVERIFY2(message.contains(QStringLiteral(" bytes are free")), error.what());
        }
        QCOMPARE(contentOf(target + QStringLiteral("/huge")), QByteArray("previous"));
        QCOMPARE(tree(target), (QStringList{QStringLiteral("4711.zip"), QStringLiteral("huge")}));
    }

    // Files of a stopped installation of this serial go; nothing else does.
    void removesLeftovers()
    {
        const QString target = freshTarget();
        // The three forms that must go: the serial followed by six characters, the same with
        // ".old", and one in a subfolder that the archive installs into.
        const Files ours{{".lumatra-4711-Ab3xY9", "left"},
                         {".lumatra-4711-Ab3xY9.old", "set aside"},
                         {"notes/.lumatra-4711-zzzzzz", "left"}};
        // Each differs from the pattern in one point: another serial, five characters instead of
        // six, or an ending other than ".old".
        const Files others{{".lumatra-4712-Ab3xY9", "another serial's"},
                           {".lumatra-4711-short", "not our pattern"},
                           {".lumatra-4711-Ab3xY9.new", "not our pattern"},
                           {"unrelated", "kept"}};
        QVERIFY(writeFiles(target, ours));
        QVERIFY(writeFiles(target, others));
        // The name fits the pattern, as "folder" has six letters, but it is a directory, and only
        // files are to be removed.
        QVERIFY(QDir().mkpath(target + QStringLiteral("/.lumatra-4711-folder")));
        QStringList kept{QStringLiteral(".lumatra-4711-folder")};
#ifdef Q_OS_UNIX
        const QString outside = QFileInfo(target).absolutePath() + QStringLiteral("/outside");
        QVERIFY(writeFile(outside, "untouched"));
        // Again six letters, but a symbolic link: neither the link nor the file it points to may
        // be touched.
        QVERIFY(QFile::link(outside, target + QStringLiteral("/.lumatra-4711-linked")));
        kept.append(QStringLiteral(".lumatra-4711-linked"));
#endif
        unzip(placeArchive(QStringLiteral("pair.zip"), target), serial);

        // The inner call joins the new set with the kept paths, the outer one adds the foreign
        // files and sorts again. The three leftovers appear in neither, so they must be gone.
        QCOMPARE(tree(target), treeOf(others, treeOf(newSet, kept)));
        for (auto it = others.cbegin(); it != others.cend(); ++it)
            QCOMPARE(contentOf(target + QLatin1Char('/') + it.key()), it.value());
#ifdef Q_OS_UNIX
        QCOMPARE(contentOf(outside), QByteArray("untouched"));
#endif
    }

    void stopsOnRequest_data()
    {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("count");
        const QString pair = QStringLiteral("pair.zip");
        const int staged = static_cast<int>(UnzipStep::EntryStaged);
        // With a count of 0 the request is made before unzip() is called, not by the hook.
        QTest::newRow("before the first entry") << pair << staged << 0;
        QTest::newRow("between two entries") << pair << staged << 1;
        QTest::newRow("before the last entry") << pair << staged << 2;
        // -1 accepts any number of bytes, so the row does not depend on the size of the blocks.
        QTest::newRow("between two blocks of an entry")
            << QStringLiteral("large.zip") << static_cast<int>(UnzipStep::DataWritten) << -1;
    }

    // The window asks its task's thread to stop when it closes.
    void stopsOnRequest()
    {
        QFETCH(QString, archive);
        QFETCH(int, step);
        QFETCH(int, count);
        // At the step, after `count` entries or bytes (-1: any).
        static UnzipStep stopStep = UnzipStep::EntryStaged;
        static int stopAfter = 0;
        // Both values are static, so the hook can read them without capturing anything. They
        // outlast a row and therefore have to be set again for each one, before the thread starts.
        stopStep = static_cast<UnzipStep>(step);
        stopAfter = count;
        // Asks the thread that runs the installation to stop. With a count of 1, for example, the
        // request is made once the first entry has been staged, and unzip() has to notice it
        // before going on.
        const UnzipHook hook = [](UnzipStep reached, qsizetype done) {
            if (reached == stopStep && (stopAfter < 0 || done == stopAfter))
                QThread::currentThread()->requestInterruption();
        };

        const QString target = freshTarget();
        QVERIFY(writeFiles(target, oldSet));
        const QString path = placeArchive(archive, target);
        QString failure;
        // Needs a thread of its own, because Qt ignores an interruption request on the main
        // thread, where the test runs.
        std::unique_ptr<QThread> thread(QThread::create([&] {
            if (stopAfter == 0)
                QThread::currentThread()->requestInterruption();
            // The exception has to be caught inside the thread function, as one that leaves it
            // would end the program. Its text is handed over instead.
            try {
                unzip(path, serial, {.hook = hook});
            } catch (const lumatra_swir::serials::Error &error) {
                failure = QString::fromUtf8(error.what());
            }
        }));
        thread->start();
        // The text is read only after the thread has ended, so it needs no lock.
        QVERIFY(thread->wait(30000));

        // If the installation ran to its end in spite of the request, the text is empty and this
        // check fails.
        QVERIFY2(failure.contains(QStringLiteral("stopped on request")), qPrintable(failure));
        QCOMPARE(tree(target), treeOf(oldSet, {QStringLiteral("4711.zip")}));
        for (auto it = oldSet.cbegin(); it != oldSet.cend(); ++it)
            QCOMPARE(contentOf(target + QLatin1Char('/') + it.key()), it.value());
    }

    void heldForAMoment_data()
    {
        QTest::addColumn<QString>("held");
        // What the holder allows others to do with the file meanwhile: nothing at all, or reading
        // it.
        QTest::addColumn<QString>("sharing");
        // This file comes second in the set, so the installation meets the obstacle when the
        // renaming has already begun.
        QTest::newRow("an installed file, nothing shared")
            << QStringLiteral("4711_w12") << QStringLiteral("none");
        QTest::newRow("the archive, shared for reading")
            << QStringLiteral("4711.zip") << QStringLiteral("read");
    }

    // What a virus scanner or a backup does: it holds an installed file or
    // the archive for a moment, and Windows refuses to rename or delete it
    // meanwhile. The installation waits for it.
    void heldForAMoment()
    {
#ifndef Q_OS_WIN
        QSKIP("Only Windows keeps a file that a program holds from being renamed or deleted");
#else
        QFETCH(QString, held);
        QFETCH(QString, sharing);
        const QString target = freshTarget();
        QVERIFY(writeFiles(target, oldSet));
        const QString archive = placeArchive(QStringLiteral("pair.zip"), target);
        // The holder has to let go by itself here, as the test only waits for it at the end. The
        // two tests below pass 0 and kill their holder instead.
        const auto holder = holdFile(target + QLatin1Char('/') + held, sharing, 1500);
        QVERIFY(holder);

        QCOMPARE(unzip(archive, serial),
                 DownloadResults(serial, {"4711_b12", "4711_w12", "notes/readme.txt"}));
        QCOMPARE(tree(target), treeOf(newSet));
        for (auto it = newSet.cbegin(); it != newSet.cend(); ++it)
            QCOMPARE(contentOf(target + QLatin1Char('/') + it.key()), it.value());
        QVERIFY(holder->waitForFinished(30000));
#endif
    }

    // An installed file held for longer than the installation waits: the set
    // stays as it was, the first file of it that was already renamed
    // included, and the reason is the system's own.
    void heldFileFailsCleanly()
    {
#ifndef Q_OS_WIN
        QSKIP("Only Windows keeps a file that a program holds from being renamed or deleted");
#else
        const QString target = freshTarget();
        QVERIFY(writeFiles(target, oldSet));
        const QString path = placeArchive(QStringLiteral("pair.zip"), target);
        // Holds the second file of the set, so that the first has been replaced by then and has to
        // be put back.
        const auto holder =
            holdFile(target + QStringLiteral("/4711_w12"), QStringLiteral("none"), 0);
        QVERIFY(holder);
        QString failure;
        try {
            unzip(path, serial);
        } catch (const lumatra_swir::serials::Error &error) {
            failure = QString::fromUtf8(error.what());
        }
        // The holder has to go before the contents are compared: it shares nothing, so the test
        // could not read the file either.
        holder->kill();
        holder->waitForFinished(30000);
        QVERIFY2(failure.contains(QStringLiteral("Cannot write")), qPrintable(failure));
        // Windows can report a held file in either of these two ways, so both texts are accepted.
        QVERIFY2(failure.contains(windowsErrorText(ERROR_SHARING_VIOLATION)) ||
                     failure.contains(windowsErrorText(ERROR_ACCESS_DENIED)),
                 qPrintable(failure));
        QVERIFY2(!failure.contains(QStringLiteral("Input/output error")), qPrintable(failure));
        // This text would mean that putting the originals back had failed too.
        QVERIFY2(!failure.contains(QStringLiteral("not restored")), qPrintable(failure));
        QCOMPARE(tree(target), treeOf(oldSet, {QStringLiteral("4711.zip")}));
        for (auto it = oldSet.cbegin(); it != oldSet.cend(); ++it)
            QCOMPARE(contentOf(target + QLatin1Char('/') + it.key()), it.value());
#endif
    }

    // The archive held for longer than the wait: the correction data is in
    // place, so the serial succeeds; only the archive stays, with a warning.
    void heldArchiveCostsOnlyAWarning()
    {
#ifndef Q_OS_WIN
        QSKIP("Only Windows keeps a file that a program holds from being renamed or deleted");
#else
        const QString target = freshTarget();
        const QString archive = placeArchive(QStringLiteral("pair.zip"), target);
        // Reading stays allowed, so the archive can be unpacked; only deleting it is refused.
        const auto holder = holdFile(archive, QStringLiteral("read"), 0);
        QVERIFY(holder);
        // Has to exist before the installation starts, to catch the warning that it logs.
        const LogCapture log;
        const DownloadResults results = unzip(archive, serial);
        holder->kill();
        holder->waitForFinished(30000);
        QCOMPARE(results, DownloadResults(serial, {"4711_b12", "4711_w12", "notes/readme.txt"}));
        QCOMPARE(tree(target), treeOf(newSet, {QStringLiteral("4711.zip")}));
        const QStringList warnings = log.messages(spdlog::level::warn);
        // Exactly one warning: the repeated attempts at deleting must not each log their own.
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().startsWith(
                     QStringLiteral("Cannot delete the archive %1: ").arg(archive)),
                 qPrintable(warnings.first()));
#endif
    }

    void killedWhileInstalling_data()
    {
        QTest::addColumn<QString>("stop");
        // Whether the old files must still be in place right after the kill. With "renamed:1" one
        // of them has already been replaced.
        QTest::addColumn<bool>("oldSetIntact");
        QTest::addColumn<QString>("folder");
        const QString plain = QStringLiteral("target");
        QTest::newRow("after the first file was staged")
            << QStringLiteral("entry:1") << true << plain;
        QTest::newRow("after staging, before any rename")
            << QStringLiteral("staged") << true << plain;
        QTest::newRow("between two renames") << QStringLiteral("renamed:1") << false << plain;
        // The record of the moves names every path: it must read back as
        // written whatever the folder is called.
#ifdef Q_OS_WIN
        const QString unusual = QStringLiteral("t\u00e9 \u65e5'%{x}");
#else
        // Quotes, backslashes and control characters have to be escaped in JSON. Windows does not
        // allow them in file names, so only this variant has them.
        const QString unusual = QStringLiteral("t\u00e9 \u65e5\"\\ \t\x01'%{x}");
#endif
        QTest::newRow("between two renames, a folder whose name JSON escapes")
            << QStringLiteral("renamed:1") << false << unusual;
    }

    // A killed installation leaves the old set whole (unless the renames had
    // begun), and the next one of the same serial takes the dead process's
    // lock, clears its leftovers and installs the whole new set.
    void killedWhileInstalling()
    {
        QFETCH(QString, stop);
        QFETCH(bool, oldSetIntact);
        QFETCH(QString, folder);

        QString target;
        QString path;
        installKilledAt(stop, target, path, folder);
        if (QTest::currentTestFailed())
            return;

#ifndef Q_OS_WIN
        // What makes the next installation take over a dead process's lock.
        QVERIFY(QFileInfo::exists(SerialLock::lockFilePath(target, serial)));
#endif
        // After "renamed:1" the folder holds a mixture, so its contents are not checked until the
        // next installation has run.
        if (oldSetIntact) {
            for (auto it = oldSet.cbegin(); it != oldSet.cend(); ++it)
                QCOMPARE(contentOf(target + QLatin1Char('/') + it.key()), it.value());
        }
        // The archive must have survived the kill unchanged, since the next installation unpacks
        // this very file.
        QCOMPARE(contentOf(path), contentOf(fixture(QStringLiteral("pair.zip"))));

        // Runs in the test's own process, which is a different one from the process that left the
        // lock and the staged files.
        QCOMPARE(unzip(path, serial),
                 DownloadResults(serial, {"4711_b12", "4711_w12", "notes/readme.txt"}));
        QCOMPARE(tree(target), treeOf(newSet));
        for (auto it = newSet.cbegin(); it != newSet.cend(); ++it)
            QCOMPARE(contentOf(target + QLatin1Char('/') + it.key()), it.value());
    }

    // Two processes installing the same serial into one folder: the second
    // waits for the first instead of writing over its archive.
    void twoProcessesAtOnce()
    {
        const QString target = freshTarget();
        QVERIFY(writeFiles(target, oldSet));
        const QString source = fixture(QStringLiteral("pair.zip"));
        QProcess first;
        QProcess second;
        for (QProcess *child : {&first, &second})
            child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Only the first child gets the stop argument. It halts with its files staged while it
        // holds the lock of the serial.
        first.start(unzipChild(), {QStringLiteral("install"), source, target,
                                   QString::number(serial), QStringLiteral("staged")});
        QVERIFY2(first.waitForStarted(30000), qPrintable(first.errorString()));
        // The second child may start only now. Started earlier, it could get the lock first, and
        // the order checked below would not hold.
        QCOMPARE(nextLine(first), QByteArray("stopped"));
        second.start(unzipChild(),
                     {QStringLiteral("install"), source, target, QString::number(serial)});
        QVERIFY2(second.waitForStarted(30000), qPrintable(second.errorString()));
        // Proves that the second child met the lock while the first held it, and did not just
        // happen to run later.
        QCOMPARE(nextLine(second), QByteArray("lock busy"));

        // A line on its standard input lets the stopped child go on.
        first.write("go on\n");
        const QByteArray installed("installed: 4711_b12, 4711_w12, notes/readme.txt");
        QCOMPARE(nextLine(first), installed);
        // The same line from both: once the lock is free, the second child installs the whole set
        // again over the first one's.
        QCOMPARE(nextLine(second), installed);
        for (QProcess *child : {&first, &second}) {
            QVERIFY(child->waitForFinished(30000));
            QCOMPARE(child->exitCode(), 0);
        }
        QCOMPARE(tree(target), treeOf(newSet));
        for (auto it = newSet.cbegin(); it != newSet.cend(); ++it)
            QCOMPARE(contentOf(target + QLatin1Char('/') + it.key()), it.value());
    }

    // Killed at each rename of an installation, and the next installation
    // of the serial is of a damaged archive, which fails its checks: the set
    // stands whole, the old one (or the new one, when every new file had
    // been placed), never a mix and never without an original.
    void killedWhileRenamingThenADamagedArchive_data()
    {
        QTest::addColumn<QString>("stop");
        QTest::addColumn<bool>("newSetStands");
        // The rows follow the course of an installation: an original is set aside, then its new
        // file takes the place. "aside" counts the files finished before, 0 to 2, and "renamed"
        // those now in place, 1 to 3.
        QTest::newRow("first original set aside") << QStringLiteral("aside:0") << false;
        QTest::newRow("one new file in place") << QStringLiteral("renamed:1") << false;
        QTest::newRow("second original set aside") << QStringLiteral("aside:1") << false;
        QTest::newRow("two new files in place") << QStringLiteral("renamed:2") << false;
        QTest::newRow("last original set aside") << QStringLiteral("aside:2") << false;
        // With all three new files in place the set is complete, so the next installation has to
        // keep it and not go back to the old one.
        QTest::newRow("every new file in place") << QStringLiteral("renamed:3") << true;
    }

    void killedWhileRenamingThenADamagedArchive()
    {
        QFETCH(QString, stop);
        QFETCH(bool, newSetStands);

        QString target;
        QString path;
        installKilledAt(stop, target, path);
        if (QTest::currentTestFailed())
            return;

        // QFile::copy() does not overwrite, so the intact archive has to go before the damaged one
        // can take its name.
        QVERIFY(QFile::remove(path));
        const QString damaged = placeArchive(QStringLiteral("paircrc.zip"), target);
        // This archive installs nothing itself. Whatever whole set is found afterwards was put
        // right from what the killed installation left behind, although the new installation
        // fails.
        QVERIFY_THROWS_EXCEPTION(lumatra_swir::serials::Error, unzip(damaged, serial));
        const Files &stands = newSetStands ? newSet : oldSet;
        QCOMPARE(tree(target), treeOf(stands, {QStringLiteral("4711.zip")}));
        for (auto it = stands.cbegin(); it != stands.cend(); ++it)
            QCOMPARE(contentOf(target + QLatin1Char('/') + it.key()), it.value());
    }

    // A holder that is alive but makes no end: the wait ends after its limit
    // and names the holder, instead of lasting for good.
    void liveHolderThatMakesNoEnd()
    {
        const QString target = freshTarget();
        QProcess holder;
        holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        holder.start(unzipChild(), {QStringLiteral("install"), fixture(QStringLiteral("pair.zip")),
                                    target, QString::number(serial), QStringLiteral("staged")});
        QVERIFY2(holder.waitForStarted(30000), qPrintable(holder.errorString()));
        // From here on the child holds the lock and waits for input, so it cannot finish during
        // the attempt below.
        QCOMPARE(nextLine(holder), QByteArray("stopped"));

        QString message;
        try {
            // Takes the lock directly with a limit of half a second, which keeps the test short.
            // If it were granted, the text would stay empty and the checks below would fail.
            const SerialLock lock(serial, target, std::chrono::milliseconds(500));
        } catch (const lumatra_swir::serials::Error &error) {
            message = QString::fromUtf8(error.what());
        }
        // The text has to give a user enough to act on: the serial, the process that holds it and
        // the path of the lock file.
        QVERIFY2(message.startsWith(QStringLiteral("Serial number 4711 is still in use by ")),
                 qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("(process %1 on ").arg(holder.processId())),
                 qPrintable(message));
        QVERIFY2(message.contains(SerialLock::lockFilePath(target, serial)), qPrintable(message));

        // Lets the child finish instead of killing it: its normal result shows that the failed
        // attempt did not disturb its lock or its staged files.
        holder.write("go on\n");
        QCOMPARE(nextLine(holder), QByteArray("installed: 4711_b12, 4711_w12, notes/readme.txt"));
        QVERIFY(holder.waitForFinished(30000));
    }

    // Lock files that nobody holds although QLockFile cannot tell: one a
    // process killed between creating and writing it left empty, one naming
    // this very process (an earlier boot's process had its id). The
    // installation takes them over instead of waiting for good.
    void abandonedLockFilesAreTakenOver_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        // The bytes FF and FE do not occur in UTF-8 text, and there is no process id to read.
        QTest::newRow("unreadable") << QByteArray("\xff\xfe not a lock");
        // Process id, program name and host name, one to a line. All three are true of the running
        // test, so a check whether that process is alive says yes.
        QTest::newRow("naming this process")
            << QByteArray::number(QCoreApplication::applicationPid()) + '\n' +
                   QCoreApplication::applicationName().toUtf8() + '\n' +
                   QSysInfo::machineHostName().toUtf8() + '\n';
    }

    void abandonedLockFilesAreTakenOver()
    {
        QFETCH(QByteArray, content);
        const quint64 serial = 4711;
        const QString target = freshTarget();
        const QString lockFile = SerialLock::lockFilePath(target, serial);
        QFile file(lockFile);
        // Written by hand, without a lock object behind it, so nobody will ever release it.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
        // Left a minute ago, not being written right now.
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-60),
                                 QFileDevice::FileModificationTime));
        file.close();

        const QString path = placeArchive(QStringLiteral("pair.zip"), target);
        QCOMPARE(unzip(path, serial),
                 DownloadResults(serial, {"4711_b12", "4711_w12", "notes/readme.txt"}));
        // The lock file that was taken over is also removed at the end, so the next installation
        // does not meet it again.
        QVERIFY(!QFileInfo::exists(lockFile));
    }

    // A disk that fills up while files are staged: the system's reason (not
    // "Unknown error"), the installed files kept, nothing staged left. The small disk is a file
    // system of its own in a mount namespace of the child.
    void fullDisk()
    {
#ifndef Q_OS_LINUX
        QSKIP("needs a small file system of its own (a Linux mount namespace)");
#else
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (unshare.isEmpty())
            QSKIP("no unshare program for a small file system of its own");
        const QString target = freshTarget();
        // $1 is the target, $2 the fixture and $3 the child program. The small disk is mounted
        // over the target inside the namespace only, and the test cannot look into it from
        // outside, so the script prints what is left. Exit code 3 means that the mount was
        // refused.
        const QString script = QStringLiteral("mount -t tmpfs -o size=128k tmpfs \"$1\" || exit 3\n"
                                              "printf installed > \"$1/small00\"\n"
                                              "cp \"$2\" \"$1/4711.zip\"\n"
                                              "\"$3\" unzip \"$1/4711.zip\" 4711\n"
                                              "echo \"left: $(ls -A \"$1\" | tr '\\n' ' ')\"\n"
                                              "echo \"small00: $(cat \"$1/small00\")\"\n");
        QProcess child;
        // A user namespace with the caller mapped to root permits the mount without real root
        // rights. The "sh" after the script is its $0, which makes the target $1.
        child.start(unshare, {QStringLiteral("--user"), QStringLiteral("--map-root-user"),
                              QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"),
                              script, QStringLiteral("sh"), target,
                              fixture(QStringLiteral("fillsdisk.zip")), unzipChild()});
        QVERIFY2(child.waitForFinished(60000), qPrintable(child.errorString()));
        const QByteArray output = child.readAllStandardOutput();
        // Some systems do not permit the mount. That says nothing about the installation, so the
        // test is skipped with the system's own message.
        if (child.exitCode() == 3)
            QSKIP(qPrintable(QStringLiteral("no file system of its own here: ") +
                             QString::fromLocal8Bit(child.readAllStandardError())));
        // Read with value() below, which gives an empty string for a line that is not there, so
        // short output fails a check instead of going out of range.
        const QStringList lines = QString::fromUtf8(output).split(QLatin1Char('\n'));
        const QString noSpace =
            QString::fromStdString(std::make_error_code(std::errc::no_space_on_device).message());
        QVERIFY2(lines.value(0).startsWith(QStringLiteral("failed: Cannot write ")),
                 output.constData());
        // The large file's write is cut short first, which Qt reports
        // without a reason; the next one says why.
        QVERIFY2(lines.value(0).endsWith(QStringLiteral("/large: ") + noSpace), output.constData());
        // ls -A lists names that begin with a dot, so a staged file left behind would appear here.
        // The blank at the end is the last line end, turned into a blank by tr.
        QCOMPARE(lines.value(1), QStringLiteral("left: 4711.zip small00 "));
        QCOMPARE(lines.value(2), QStringLiteral("small00: installed"));
#endif
    }
};

// Creates a QCoreApplication without a window system, so the suite runs without a display. The
// .moc file is included because the class with Q_OBJECT is defined in this source file and not in
// a header.
QTEST_GUILESS_MAIN(TestUnzip)
#include "tst_unzip.moc"
