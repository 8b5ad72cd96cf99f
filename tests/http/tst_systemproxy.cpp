// The system's proxy setting on Windows (Internet Options, as WinHTTP reads
// it), used when the environment names no proxy. The suite writes the
// current user's setting, so it restores what was there before.
#include "lumatra_swir/http/httpsession.h"
#include "support/awaiting.h"
#include "support/scopedenvironment.h"
#include "support/testfiles.h"
#include "support/testproxy.h"
#include "support/testserver.h"

#include <QTest>

#include <optional>
#include <vector>

#include <windows.h>

using namespace lumatra_swir::http;
using lumatra_swir::testsupport::await;
using lumatra_swir::testsupport::patterned;
using lumatra_swir::testsupport::TestProxy;
using lumatra_swir::testsupport::TestServer;

namespace {

const wchar_t connectionsKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
const wchar_t settingsValue[] = L"DefaultConnectionSettings";

// Flags of the setting, as Internet Options writes them.
constexpr DWORD direct = 0x1;
constexpr DWORD manualProxy = 0x2;

void appendDword(std::vector<BYTE> &into, DWORD value)
{
    const auto *bytes = reinterpret_cast<const BYTE *>(&value);
    into.insert(into.end(), bytes, bytes + sizeof value);
}

void appendText(std::vector<BYTE> &into, const QByteArray &text)
{
    appendDword(into, static_cast<DWORD>(text.size()));
    into.insert(into.end(), text.begin(), text.end());
}

// The binary form Internet Options keeps: version 0x46, a change counter,
// the flags, the proxy list, the bypass list, the configuration script's
// address, then fields this suite leaves empty.
std::vector<BYTE> connectionSettings(DWORD flags, const QByteArray &proxy, const QByteArray &bypass)
{
    std::vector<BYTE> blob;
    appendDword(blob, 0x46);
    appendDword(blob, 0);
    appendDword(blob, flags);
    appendText(blob, proxy);
    appendText(blob, bypass);
    appendText(blob, {});
    blob.resize(blob.size() + 32, 0);
    return blob;
}

// Keeps the user's setting as it was and puts it back at the end.
class SavedSetting
{
public:
    SavedSetting()
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, connectionsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return;
        DWORD size = 0;
        if (RegQueryValueExW(key, settingsValue, nullptr, nullptr, nullptr, &size) ==
            ERROR_SUCCESS) {
            m_value.emplace(size);
            RegQueryValueExW(key, settingsValue, nullptr, nullptr, m_value->data(), &size);
        }
        RegCloseKey(key);
    }
    ~SavedSetting()
    {
        if (m_value) {
            write(*m_value);
            return;
        }
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, connectionsKey, 0, KEY_SET_VALUE, &key) ==
            ERROR_SUCCESS) {
            RegDeleteValueW(key, settingsValue);
            RegCloseKey(key);
        }
    }
    SavedSetting(const SavedSetting &) = delete;
    SavedSetting &operator=(const SavedSetting &) = delete;

    static bool write(const std::vector<BYTE> &value)
    {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, connectionsKey, 0, nullptr, 0, KEY_SET_VALUE,
                            nullptr, &key, nullptr) != ERROR_SUCCESS)
            return false;
        const bool written = RegSetValueExW(key, settingsValue, 0, REG_BINARY, value.data(),
                                            static_cast<DWORD>(value.size())) == ERROR_SUCCESS;
        RegCloseKey(key);
        return written;
    }

private:
    std::optional<std::vector<BYTE>> m_value;
};

} // namespace

class TestSystemProxy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void setting_data();
    void setting();

private:
    std::optional<SavedSetting> m_saved;
};

void TestSystemProxy::initTestCase()
{
    lumatra_swir::testsupport::trustTestCertificateAuthority();
    m_saved.emplace();
}

void TestSystemProxy::cleanupTestCase()
{
    m_saved.reset();
}

void TestSystemProxy::setting_data()
{
    QTest::addColumn<int>("flags");
    QTest::addColumn<QByteArray>("proxy"); // PROXY stands for the test proxy
    QTest::addColumn<QByteArray>("bypass");
    QTest::addColumn<bool>("environment"); // https_proxy names another proxy
    QTest::addColumn<bool>("throughProxy");
    QTest::newRow("one proxy for all")
        << int(direct | manualProxy) << QByteArray("PROXY") << QByteArray() << false << true;
    QTest::newRow("a proxy per scheme")
        << int(direct | manualProxy) << QByteArray("http=192.0.2.1:9;https=PROXY") << QByteArray()
        << false << true;
    QTest::newRow("bypass names the host") << int(direct | manualProxy) << QByteArray("PROXY")
                                           << QByteArray("example.org;localhost") << false << false;
    QTest::newRow("proxy switched off")
        << int(direct) << QByteArray("PROXY") << QByteArray() << false << false;
    // The environment wins: a proxy named there is used, the system's not.
    QTest::newRow("environment first")
        << int(direct | manualProxy) << QByteArray("PROXY") << QByteArray() << true << false;
}

void TestSystemProxy::setting()
{
    QFETCH(int, flags);
    QFETCH(QByteArray, proxy);
    QFETCH(QByteArray, bypass);
    QFETCH(bool, environment);
    QFETCH(bool, throughProxy);
    TestProxy systemProxy;
    TestProxy otherProxy;
    lumatra_swir::testsupport::ScopedEnvironment variables;
    lumatra_swir::testsupport::clearProxyEnvironment(variables);
    if (environment)
        variables.set("https_proxy", otherProxy.url().toUtf8());
    proxy.replace("PROXY", "127.0.0.1:" + QByteArray::number(systemProxy.port()));
    QVERIFY(SavedSetting::write(connectionSettings(DWORD(flags), proxy, bypass)));

    TestServer server;
    QVERIFY(lumatra_swir::testsupport::writeFile(server.root() + "/a.bin", patterned(1000)));
    HttpRequest request;
    // By name: the system's setting never applies to a loopback address.
    request.address =
        QUrl(server.localhostUrl() + "/api/public/dl/" + server.shareCode() + "/a.bin");
    HttpSession session;
    const HttpResponse answer = await(session.send(std::move(request)));
    QCOMPARE(answer.statusCode, 200);
    QCOMPARE(answer.body, patterned(1000));

    const auto proxied = systemProxy.requests();
    QCOMPARE(proxied.size(), throughProxy ? 1 : 0);
    if (throughProxy)
        QCOMPARE(proxied.at(0).target, QStringLiteral("localhost:%1").arg(server.port()));
    QCOMPARE(otherProxy.requests().size(), environment ? 1 : 0);
}

QTEST_GUILESS_MAIN(TestSystemProxy)
#include "tst_systemproxy.moc"
