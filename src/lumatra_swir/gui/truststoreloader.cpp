/*
 * Installs the trust store in one background thread, started from the event loop after the
 * window's first expose event or directly by wait(). Both ways lead through start(), which makes
 * the thread only once.
 */
#include "lumatra_swir/gui/truststoreloader.h"

#include "lumatra_swir/core/truststore.h"

#include <QEvent>
#include <QWindow>

namespace lumatra_swir::gui {

TrustStoreLoader::TrustStoreLoader(QWindow *shown, QObject *parent) : QObject(parent)
{
    // A null or already exposed window gives no first expose to wait for.
    if (shown && !shown->isExposed())
        shown->installEventFilter(this);
    else
        QMetaObject::invokeMethod(this, &TrustStoreLoader::start, Qt::QueuedConnection);
}

TrustStoreLoader::~TrustStoreLoader()
{
    // Destroying a QThread that still runs aborts the program.
    if (m_thread)
        m_thread->wait();
}

void TrustStoreLoader::wait()
{
    start();
    m_thread->wait();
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
    // A queued start may arrive after wait() has already made the thread.
    if (m_thread)
        return;
    m_thread.reset(QThread::create(core::installTrustStore));
    m_thread->start();
}

} // namespace lumatra_swir::gui
