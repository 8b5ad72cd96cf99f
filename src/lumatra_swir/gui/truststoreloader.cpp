#include "lumatra_swir/gui/truststoreloader.h"

#include "lumatra_swir/core/truststore.h"

#include <QEvent>
#include <QWindow>

namespace lumatra_swir::gui {

TrustStoreLoader::TrustStoreLoader(QWindow *shown, QObject *parent) : QObject(parent)
{
    if (shown && !shown->isExposed())
        shown->installEventFilter(this);
    else
        QMetaObject::invokeMethod(this, &TrustStoreLoader::start, Qt::QueuedConnection);
}

void TrustStoreLoader::wait()
{
    start();
    m_loaded.wait();
}

bool TrustStoreLoader::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Expose) {
        watched->removeEventFilter(this);
        // Queued: the window paints while this expose event is handled.
        QMetaObject::invokeMethod(this, &TrustStoreLoader::start, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void TrustStoreLoader::start()
{
    if (!m_loaded.valid())
        m_loaded = std::async(std::launch::async, core::installTrustStore);
}

} // namespace lumatra_swir::gui
