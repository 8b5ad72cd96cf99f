#include "lumatra_swir/gui/run.h"

#include "lumatra_swir/gui/mainwindow.h"

#include <QApplication>
#include <QByteArrayList>
#include <QIcon>

#include <vector>

namespace lumatra_swir::gui {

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
    MainWindow window(args);
    window.show();
    // Compiled in as a resource, so it cannot go missing; an unreadable icon
    // simply leaves the windows without one.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/res/icon.ico")));
    QApplication::setOrganizationName(QStringLiteral("Norvane Olvix GmbH"));
    QApplication::setOrganizationDomain(QStringLiteral("olvix.de"));
    return QApplication::exec();
}

} // namespace lumatra_swir::gui
