/*
 * Raises modal message boxes, or stands in for them during tests. The three public entry points
 * only choose an icon and hand their texts to raise(), which looks at testAnswers: while that
 * optional is empty it runs a real box, otherwise it records the call and answers from a queue.
 * startAnswering() and setNextAnswer() fill the optional, and stopAnswering() empties it, dropping
 * queue and record together.
 */
#include "lumatra_swir/gui/messagebox.h"

#include <QCoreApplication>
#include <QThread>

#include <optional>

namespace lumatra_swir::gui {

namespace {

struct TestAnswers
{
    QList<QMessageBox::StandardButton> queued;
    QList<MessageBox::Raised> raised;
};

// Touched on the GUI thread only, like the boxes themselves; empty unless a
// test has turned answering on.
std::optional<TestAnswers> testAnswers;

} // namespace

QMessageBox::StandardButton MessageBox::critical(QWidget *parent, const QString &title,
                                                 const QString &text, const QString &details)
{
    return raise(QMessageBox::Critical, parent, title, text, details);
}

QMessageBox::StandardButton MessageBox::warning(QWidget *parent, const QString &title,
                                                const QString &text)
{
    return raise(QMessageBox::Warning, parent, title, text);
}

QMessageBox::StandardButton MessageBox::information(QWidget *parent, const QString &title,
                                                    const QString &text)
{
    return raise(QMessageBox::Information, parent, title, text);
}

void MessageBox::startAnswering()
{
    // A repeated call keeps the answers and the record gathered so far; emplacing again would drop
    // both.
    if (!testAnswers)
        testAnswers.emplace();
}

void MessageBox::setNextAnswer(QMessageBox::StandardButton answer)
{
    startAnswering();
    testAnswers->queued.append(answer);
}

QList<MessageBox::Raised> MessageBox::raised()
{
    return testAnswers ? testAnswers->raised : QList<Raised>{};
}

void MessageBox::stopAnswering()
{
    testAnswers.reset();
}

QMessageBox::StandardButton MessageBox::raise(QMessageBox::Icon icon, QWidget *parent,
                                              const QString &title, const QString &text,
                                              const QString &details)
{
    // Widgets, and the nested event loop a modal box runs, belong to the GUI
    // thread; a worker reports through signals instead.
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());

    if (testAnswers) {
        // The parent is held in a QPointer, so the record reads null once that widget is
        // destroyed.
        testAnswers->raised.append({icon, title, text, parent, details});
        // First in, first out: with Yes and No queued, the first box returns Yes, the second No
        // and a third NoButton.
        return testAnswers->queued.isEmpty() ? QMessageBox::NoButton
                                             : testAnswers->queued.takeFirst();
    }

    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    if (!details.isEmpty())
        box.setDetailedText(details);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace lumatra_swir::gui
