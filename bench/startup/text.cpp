// The second yardstick for the program's start-up: the bare window of
// bare.cpp showing one line of text. Its first paint pays what any window
// with text pays on X11 (fontconfig reading its configuration, FreeType and
// HarfBuzz loading a font), which the empty bare window never does.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("olvix.lumatra - Calib"));
    QLabel text(QStringLiteral("Scan"));
    window.setCentralWidget(&text);
    window.show();
    return QApplication::exec();
}
