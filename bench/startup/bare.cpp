// The yardstick for the program's start-up: a bare Qt Widgets application
// with one empty main window of the same title, nothing else.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("olvix.lumatra - Calib"));
    window.show();
    return QApplication::exec();
}
