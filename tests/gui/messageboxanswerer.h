#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

// Answers every modal message box the code under test raises, like a user
// who reads it and clicks OK, and records what was shown, in order.
class MessageBoxAnswerer : public QObject
{
    Q_OBJECT

public:
    struct Box
    {
        QMessageBox::Icon icon;
        QString title;
        QString text;
        QPointer<QWidget> parent;
    };

    // Looks for a box every `intervalMs` milliseconds.
    explicit MessageBoxAnswerer(int intervalMs = 10, QObject *parent = nullptr);

    QList<Box> boxes;

    QStringList titles() const;

private:
    void poll();

    QTimer m_timer;
    QPointer<QMessageBox> m_recorded;
};
