#pragma once

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QString>

class QWidget;

namespace lumatra_swir::gui {

// Every message box of the program is raised through here, on the GUI
// thread, so that tests can answer a box before it is raised instead of
// hunting for it on screen. Unless a test has turned answering on, each call
// shows a real modal QMessageBox with an OK button and waits for the user.
//
// <windows.h> defines MessageBox as a macro; no file that uses this class may
// include it.
class MessageBox
{
public:
    // What a box showed, or, while a test answers, would have shown.
    struct Raised
    {
        QMessageBox::Icon icon;
        QString title;
        QString text;
        QPointer<QWidget> parent;
        // Behind the box's "Show Details..." button; empty: no button.
        QString details;
    };

    // The texts are shown as plain text: several hold angle brackets that
    // must show as they are. A null parent is for boxes raised before the
    // main window exists. Each returns the button that closed the box.
    static QMessageBox::StandardButton critical(QWidget *parent, const QString &title,
                                                const QString &text, const QString &details = {});
    static QMessageBox::StandardButton warning(QWidget *parent, const QString &title,
                                               const QString &text);
    static QMessageBox::StandardButton information(QWidget *parent, const QString &title,
                                                   const QString &text);

    // Test seam; the program itself never calls these.
    //
    // From startAnswering() until stopAnswering(), no box is shown or
    // executed: each is recorded and returns at once the oldest answer
    // queued by setNextAnswer(), or NoButton when none is queued, so that a
    // box the test did not expect shows in raised() instead of waiting for a
    // click nobody makes.
    static void startAnswering();
    // Queues the answer of the next box; turns answering on.
    static void setNextAnswer(QMessageBox::StandardButton answer);
    // The boxes raised since answering was turned on, oldest first.
    static QList<Raised> raised();
    // Boxes are shown again; unused answers and the record are dropped.
    static void stopAnswering();

private:
    static QMessageBox::StandardButton raise(QMessageBox::Icon icon, QWidget *parent,
                                             const QString &title, const QString &text,
                                             const QString &details = {});
};

} // namespace lumatra_swir::gui
