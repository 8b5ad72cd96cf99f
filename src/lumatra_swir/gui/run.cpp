#include "lumatra_swir/gui/run.h"

#include "lumatra_swir/core/processend.h"
#include "lumatra_swir/gui/mainwindow.h"
#include "lumatra_swir/gui/messagebox.h"
#include "lumatra_swir/serials/errors.h"
#include "lumatra_swir/serials/serverconfig.h"

#include <QApplication>
#include <QByteArrayList>
#include <QIcon>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace lumatra_swir::gui {

namespace {

// A wrong server address or share code would send every request of the
// session astray; it is refused before the window opens or anything is sent.
bool serverConfigUsable()
{
    try {
        serials::serverConfig();
        return true;
    } catch (const serials::ConfigurationError &error) {
        const QString message = error.message();
        std::fprintf(stderr, "lumatra-swir-calib: %s\n", error.what());
        std::fflush(stderr);
        MessageBox::critical(nullptr, QStringLiteral("Invalid server configuration"), message);
        return false;
    }
}

} // namespace

int run(const QStringList &args)
{
    // QApplication keeps argc/argv for its whole life; both live on this frame.
    QByteArrayList storage;
    std::vector<char *> argv;
    for (const QString &arg : args)
        storage.append(arg.toLocal8Bit());
    for (QByteArray &arg : storage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(storage.size());

    QApplication app(argc, argv.data());
    if (!serverConfigUsable())
        return 2;

    MainWindow window(args);
    window.show();
    window.loadTrustStoreWhenShown();
    // Compiled in as a resource, so it cannot go missing; an unreadable icon
    // simply leaves the windows without one.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/res/icon.ico")));
    QApplication::setOrganizationName(QStringLiteral("Norvane Olvix GmbH"));
    QApplication::setOrganizationDomain(QStringLiteral("olvix.de"));
    const int code = QApplication::exec();

    // Tasks still running when the window closes are asked to stop; the
    // parameter file is always put back first. A task that does not end in
    // time (a server that stalls a listing) still uses the shared scan
    // results, the logger and Qt, so the process must not tear those down
    // under it: it then ends here without running destructors. Every log
    // record is already flushed, and an interrupted install never leaves a
    // half-written correction file.
    using namespace std::chrono_literals;
    if (!window.threads.isEmpty() && !window.endTasks(60s, 5s))
        core::endProcessNow(code);
    return code;
}

} // namespace lumatra_swir::gui
