#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpSocket>

#include <memory>

namespace lumatra_swir::testsupport {

// A helper program of the suites (the Python test server) in a child
// process, read line by line from its standard output and stopped when this
// object goes. Under Wine a Windows process cannot give a Linux program
// pipes, so when LUMATRA_TEST_HOST_BROKER names the port of
// tests/support/wine/hostbroker.py, the broker starts the program and its
// output comes over a loopback connection. Use it from the thread that
// created it.
class HostProcess
{
public:
    HostProcess() = default;
    ~HostProcess();
    HostProcess(const HostProcess &) = delete;
    HostProcess &operator=(const HostProcess &) = delete;

    // Throws std::runtime_error when the program cannot be started.
    void start(const QString &program, const QStringList &arguments);
    // The next line of standard output without its line end; throws
    // std::runtime_error when none arrives within `timeoutMs` or the program
    // ended first.
    QByteArray readLine(int timeoutMs);

private:
    bool running() const;
    bool waitForReadyRead(int timeoutMs);
    QByteArray readAvailable();

    QProcess m_process;
    std::unique_ptr<QTcpSocket> m_broker;
    QByteArray m_pending;
};

} // namespace lumatra_swir::testsupport
