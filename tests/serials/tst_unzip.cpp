// Unpacking of correction-data archives: name decoding and cleaning, the
// compression methods, and that a bad archive never costs an installed file.

#include "lumatra_swir/core/downloadresults.h"
#include "lumatra_swir/serials/errors.h"
#include "lumatra_swir/serials/unzip.h"
#include "support/testfiles.h"
#include "zipfixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>

using lumatra_swir::core::DownloadResults;
using lumatra_swir::serials::ArchiveError;
using lumatra_swir::serials::unzip;
using lumatra_swir::testsupport::contentOf;
using lumatra_swir::testsupport::tree;
using lumatra_swir::testsupport::writeFile;

using Files = QMap<QString, QByteArray>;

namespace {

constexpr quint64 serial = 4711;

} // namespace

class TestUnzip : public QObject
{
    Q_OBJECT

    QTemporaryDir m_scratch;

    // A fresh target folder inside a fresh parent, so that anything written
    // outside the target shows up in the parent.
    QString freshTarget()
    {
        static int count = 0;
        const QString target = m_scratch.filePath(QStringLiteral("case%1/target").arg(++count));
        [&] {
            QVERIFY(QDir().mkpath(target));
        }();
        return target;
    }

    QString placeArchive(const QString &name, const QString &target)
    {
        const QString archive = target + QStringLiteral("/%1.zip").arg(serial);
        [&] {
            QVERIFY(QFile::copy(fixture(name), archive));
        }();
        return archive;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_scratch.isValid());
        // The suite runs under LANG=C: names must not depend on the locale.
        if (qgetenv("LC_ALL") == "C")
            QCOMPARE(QByteArray(std::setlocale(LC_CTYPE, nullptr)), QByteArray("C"));
    }

    void unpacks_data()
    {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<Files>("files");
        QTest::addColumn<QStringList>("folders");

        const auto row = [](const char *title, const char *archive, QStringList names, Files files,
                            QStringList folders = {}) {
            QTest::newRow(title) << QString::fromLatin1(archive) << names << files << folders;
        };
        row("../x", "dotdot.zip", {"../x"}, {{"x", "dotdot"}});
        row("/abs", "absolute.zip", {"/abs"}, {{"abs", "absolute"}});
        row("C:\\x", "drive.zip", {"C:\\x"}, {{"x", "drive"}});
        row("\\\\server\\share\\x", "unc.zip", {"\\\\server\\share\\x"}, {{"x", "unc"}});
        row("a/./b", "dot.zip", {"a/./b"}, {{"a/b", "dot"}}, {"a"});
        row("a//b", "doubleslash.zip", {"a//b"}, {{"a/b", "doubleslash"}}, {"a"});
        row("reserved characters", "reserved.zip", {"q<>:|\"?*x"}, {{"q_______x", "reserved"}});
        row("trailing dots and blanks", "trailing.zip", {"dir. /name . "},
            {{"dir/name", "trailing"}}, {"dir"});
        row("components that become empty", "emptycomponents.zip", {"a/.../ . /b"},
            {{"a/b", "empty"}}, {"a"});
        row("directory entries", "directories.zip", {"d/", "d/e/", "d/f"}, {{"d/f", "f"}},
            {"d", "d/e"});
        row("deflate", "deflate.zip", {"first.txt", "sub/second.txt"},
            {{"first.txt", QByteArray("first ").repeated(200)}, {"sub/second.txt", "second"}},
            {"sub"});
        row("bzip2", "bzip2.zip", {"b.txt"}, {{"b.txt", QByteArray("bzip2 ").repeated(300)}});
        row("LZMA", "lzma.zip", {"l.txt"}, {{"l.txt", QByteArray("lzma ").repeated(300)}});
        row("code page 437 name", "cp437.zip", {QStringLiteral("über.txt")},
            {{QStringLiteral("über.txt"), "cp437"}});
        row("flagged UTF-8 name", "utf8.zip", {QStringLiteral("größe-€.txt")},
            {{QStringLiteral("größe-€.txt"), "utf8"}});
        row("byte order mark kept", "bom.zip", {QStringLiteral("\uFEFFbom.txt")},
            {{QStringLiteral("\uFEFFbom.txt"), "bom"}});
        row("empty archive", "empty.zip", {}, {});
        row("link entry becomes a file", "link.zip", {"link"}, {{"link", "target-text"}});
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

        QCOMPARE(unzip(path, serial), DownloadResults(serial, names));
        if (!files.contains(QFileInfo(path).fileName()))
            QVERIFY(!QFileInfo::exists(path));
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            const QFileInfo info(target + QLatin1Char('/') + it.key());
            QVERIFY2(info.isFile() && !info.isSymLink(), qPrintable(it.key()));
            QCOMPARE(contentOf(info.filePath()), it.value());
        }
        // Exactly these, nothing beside the target, no temporary files.
        QStringList expected = files.keys() + folders;
        expected.sort();
        QCOMPARE(tree(target), expected);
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
        QCOMPARE(tree(target), QStringList{QStringLiteral("old.bin")});
    }

    void badArchiveKeepsInstalledFiles_data()
    {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<Files>("before");
        QTest::addColumn<Files>("after");
        QTest::addColumn<QString>("reason");

        QTest::newRow("CRC-corrupt entry after a good one")
            << QStringLiteral("crc.zip") << Files{{"bad", "previous"}}
            << Files{{"bad", "previous"}, {"good", "good data"}} << QStringLiteral("CRC");
        QTest::newRow("encrypted entry")
            << QStringLiteral("encrypted.zip") << Files{{"secret", "previous"}}
            << Files{{"secret", "previous"}} << QStringLiteral("\"secret\" is encrypted");
        QTest::newRow("truncated archive")
            << QStringLiteral("truncated.zip") << Files{{"first.txt", "previous"}}
            << Files{{"first.txt", "previous"}} << QStringLiteral("not a readable ZIP archive");
        QTest::newRow("file entry without a usable name")
            << QStringLiteral("noname.zip") << Files{} << Files{}
            << QStringLiteral("names no file");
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
            unzip(path, serial);
            QFAIL("no error");
        } catch (const ArchiveError &error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(reason), error.what());
        }
        QCOMPARE(contentOf(path), contentOf(fixture(archive))); // stays for inspection
        for (auto it = after.cbegin(); it != after.cend(); ++it)
            QCOMPARE(contentOf(target + QLatin1Char('/') + it.key()), it.value());
        QStringList expected = after.keys() << QFileInfo(path).fileName();
        expected.sort();
        QCOMPARE(tree(target), expected);
    }

    void linksInTheTargetAreReplacedNotFollowed()
    {
#ifdef Q_OS_UNIX
        const QString target = freshTarget();
        const QString outside = QFileInfo(target).absolutePath() + QStringLiteral("/outside");
        QVERIFY(writeFile(outside + QStringLiteral("/file"), "untouched"));
        QVERIFY(QFile::link(outside + QStringLiteral("/file"), target + QStringLiteral("/victim")));
        QVERIFY(QFile::link(outside, target + QStringLiteral("/linkdir")));

        unzip(placeArchive(QStringLiteral("throughlinks.zip"), target), serial);

        QCOMPARE(contentOf(outside + QStringLiteral("/file")), QByteArray("untouched"));
        QCOMPARE(tree(outside), QStringList{QStringLiteral("file")});
        const QFileInfo victim(target + QStringLiteral("/victim"));
        QVERIFY(victim.isFile() && !victim.isSymLink());
        QCOMPARE(contentOf(victim.filePath()), QByteArray("new"));
        const QFileInfo folder(target + QStringLiteral("/linkdir"));
        QVERIFY(folder.isDir() && !folder.isSymLink());
        QCOMPARE(contentOf(target + QStringLiteral("/linkdir/inner")), QByteArray("new"));
#else
        QSKIP("needs symbolic links");
#endif
    }
};

QTEST_GUILESS_MAIN(TestUnzip)
#include "tst_unzip.moc"
