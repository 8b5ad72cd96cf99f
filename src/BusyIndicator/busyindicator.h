#pragma once

#include <QWidget>

// Placeholder until the animated indicator lands.
class BusyIndicator : public QWidget
{
    Q_OBJECT

public:
    explicit BusyIndicator(QWidget *parent = nullptr, bool centerOnParent = true,
                           bool disableParentWhenSpinning = false,
                           Qt::WindowModality modality = Qt::NonModal);

public Q_SLOTS:
    void start();
    void stop();
};
