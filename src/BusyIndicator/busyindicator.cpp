#include "BusyIndicator/busyindicator.h"

BusyIndicator::BusyIndicator(QWidget *parent, bool, bool, Qt::WindowModality modality)
    : QWidget(parent)
{
    hide();
    setWindowModality(modality);
}

void BusyIndicator::start()
{
    show();
}

void BusyIndicator::stop()
{
    hide();
}
