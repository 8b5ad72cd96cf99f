#include "messageboxanswerer.h"

#include <QAbstractButton>
#include <QApplication>

MessageBoxAnswerer::MessageBoxAnswerer(int intervalMs, QObject *parent) : QObject(parent)
{
    // Boxes run nested event loops, in which this timer keeps firing.
    connect(&m_timer, &QTimer::timeout, this, &MessageBoxAnswerer::poll);
    m_timer.start(intervalMs);
}

QStringList MessageBoxAnswerer::titles() const
{
    QStringList result;
    for (const Box &box : boxes)
        result.append(box.title);
    return result;
}

void MessageBoxAnswerer::poll()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    if (box != m_recorded) {
        boxes.append({box->icon(), box->windowTitle(), box->text(), box->parentWidget()});
        m_recorded = box;
    }
    // Clicked the way a user would: a box that is not enabled does not
    // answer, and this one tries again later.
    QAbstractButton *ok = box->button(QMessageBox::Ok);
    if (ok && ok->isEnabled())
        ok->click();
}
