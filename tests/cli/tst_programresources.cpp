// What Windows reads from the three programs before they run: the
// application manifest (Windows 10/11, long paths, per-monitor DPI, the UTF-8
// code page, no elevation) and the version resource that Explorer, the
// installer's inventory and allow-listing tools show.

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// Opens each program file as data, without running it, and compares its embedded manifest and
// version strings with what the build is meant to put there. programs_data() supplies one row per
// executable path, and Qt Test runs programs() once per row. Both readers report failure through
// their return value, an empty array or a bracketed text, so the comparison in programs() fails
// and shows the reason. The native separators made here are used for file paths and for the
// version key alike.
std::wstring wide(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

struct ModuleFree
{
    // unique_ptr skips its deleter for a null pointer, so a failed load never reaches FreeLibrary.
    void operator()(HMODULE module) const noexcept { FreeLibrary(module); }
};
using Module = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleFree>;

QByteArray manifestOf(const QString &program)
{
    // These flags map the file without running its code or loading its imports, while resource
    // lookups still work on the handle.
    const Module module(LoadLibraryExW(wide(program).c_str(), nullptr,
                                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    if (!module)
        return {};
    const HRSRC resource = FindResourceW(module.get(), MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    if (!resource)
        return {};
    const HGLOBAL loaded = LoadResource(module.get(), resource);
    const auto *bytes = static_cast<const char *>(LockResource(loaded));
    // The resource memory belongs to the module, which is released on return, so the bytes are
    // copied into the QByteArray first.
    return bytes ? QByteArray(bytes, SizeofResource(module.get(), resource)) : QByteArray();
}

// A string of the version resource's US English, Unicode table.
QString versionString(const QString &program, const QString &name)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(wide(program).c_str(), &ignored);
    if (size == 0)
        return QStringLiteral("(no version resource)");
    std::vector<char> data(size);
    if (!GetFileVersionInfoW(wide(program).c_str(), 0, size, data.data()))
        return QStringLiteral("(unreadable version resource)");
    void *value = nullptr;
    UINT length = 0;
    // The key for ProductName becomes \StringFileInfo\040904B0\ProductName: 0409 is US English and
    // 04B0 is hexadecimal for code page 1200, Unicode.
    const QString key = QStringLiteral("\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(data.data(), wide(key).c_str(), &value, &length) || length == 0)
        return QStringLiteral("(no %1)").arg(name);
    // The length counts the terminating null, so a text of five characters reports 6 and 5 are
    // taken. The zero check above keeps this from becoming -1. The value points into data, hence
    // the copy.
    return QString::fromWCharArray(static_cast<const wchar_t *>(value), int(length) - 1);
}

} // namespace

class TestProgramResources : public QObject
{
    Q_OBJECT

private slots:
    void programs_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("lumatra-swir-calib") << QStringLiteral(LUMATRA_CALIB_EXECUTABLE);
        QTest::newRow("lumatra-swir") << QStringLiteral(LUMATRA_SWIR_EXECUTABLE);
        QTest::newRow("lumatra-fs") << QStringLiteral(LUMATRA_FS_EXECUTABLE);
    }

    void programs()
    {
        QFETCH(QString, program);
        const QByteArray manifest = manifestOf(program);
        QVERIFY2(!manifest.isEmpty(), "no application manifest");
        // Plain byte searches: attribute order and spacing must match exactly. Fragments starting
        // with ">" leave the opening tag's attributes, such as a namespace, open.
        for (const char *setting : {
                 "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
                 "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",
                 ">true</longPathAware>",
                 ">PerMonitorV2</dpiAwareness>",
                 ">UTF-8</activeCodePage>",
             })
            QVERIFY2(manifest.contains(setting), setting);

        QCOMPARE(versionString(program, QStringLiteral("ProductName")),
                 QStringLiteral("olvix.lumatra SWIR correction data"));
        QCOMPARE(versionString(program, QStringLiteral("CompanyName")),
                 QStringLiteral("Norvane Olvix GmbH"));
        QCOMPARE(versionString(program, QStringLiteral("ProductVersion")),
                 QStringLiteral(LUMATRA_VERSION));
        QCOMPARE(versionString(program, QStringLiteral("FileVersion")),
                 QStringLiteral(LUMATRA_VERSION));
        // Compared with the name on disk, extension included, so renaming a program without
        // updating its resource fails here.
        QCOMPARE(versionString(program, QStringLiteral("OriginalFilename")),
                 QFileInfo(program).fileName());
    }
};

QTEST_GUILESS_MAIN(TestProgramResources)
#include "tst_programresources.moc"
