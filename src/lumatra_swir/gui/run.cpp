#include "lumatra_swir/gui/run.h"

#include "lumatra_swir/gui/mainwindow.h"
#include "lumatra_swir/serials/serverconfig.h"

#include <QApplication>
#include <QByteArrayList>
#include <QIcon>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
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
    } catch (const std::invalid_argument &error) {
        const QString message = QString::fromUtf8(error.what());
        std::fprintf(stderr, "lumatra-swir-calib: %s\n", error.what());
        std::fflush(stderr);
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Invalid server configuration"),
                        message, QMessageBox::Ok);
        box.setTextFormat(Qt::PlainText);
        box.exec();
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

    // The window neither waits for nor stops a task that still runs when it
    // is closed. Such a task still uses the shared scan results, the logger
    // and Qt, so the process must not tear those down under it: it ends here
    // without running destructors. Every log record is already flushed, and
    // an interrupted unpacking never leaves a half-written correction file.
    // (std::_Exit rather than std::quick_exit: mingw's C++ library lacks the
    // latter, and no at_quick_exit handler is registered anyway.)
    if (!window.threads.isEmpty()) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

} // namespace lumatra_swir::gui
