// Paths for Win32 calls: long absolute ones get the prefix that lifts the
// MAX_PATH limit, and since the system takes a prefixed path literally, it
// must be clean; everything else passes with native separators only.

#include "lumatra_swir/core/win32path.h"

#include <QTest>

using lumatra_swir::core::win32Path;

class TestWin32Path : public QObject
{
    Q_OBJECT

private slots:
    void paths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        const QString deep = QStringLiteral("x").repeated(120);
        const QString longTail = deep + QLatin1Char('/') + deep + QStringLiteral("/f.bin");
        const QString longTailNative = deep + QLatin1Char('\\') + deep + QStringLiteral("\\f.bin");
        QTest::newRow("short") << QStringLiteral("C:/ProgramData/olvix/a.txt")
                               << QStringLiteral("C:\\ProgramData\\olvix\\a.txt");
        QTest::newRow("long, drive") << QStringLiteral("C:/data/") + longTail
                                     << QStringLiteral("\\\\?\\C:\\data\\") + longTailNative;
        QTest::newRow("long, dot segments cleaned")
            << QStringLiteral("C:/data/./skip/../") + longTail
            << QStringLiteral("\\\\?\\C:\\data\\") + longTailNative;
        QTest::newRow("long, UNC")
            << QStringLiteral("//server/share/") + longTail
            << QStringLiteral("\\\\?\\UNC\\server\\share\\") + longTailNative;
        QTest::newRow("long, already prefixed")
            << QStringLiteral("\\\\?\\C:\\data\\") + longTailNative
            << QStringLiteral("\\\\?\\C:\\data\\") + longTailNative;
        QTest::newRow("long, relative") << longTail << longTailNative;
    }

    void paths()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdWString(win32Path(path)), expected);
    }
};

QTEST_GUILESS_MAIN(TestWin32Path)
#include "tst_win32path.moc"
