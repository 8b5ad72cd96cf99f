#pragma once

#include <QObject>
#include <QThread>

#include <memory>

class QWindow;

namespace lumatra_swir::gui {

// Reading the system's certificate store takes longer than building and
// painting the whole window. This loads the trust store
// (core::installTrustStore) in a background thread once `shown` is first on
// screen, so that the start-up does not wait for it.
class TrustStoreLoader : public QObject
{
    Q_OBJECT

public:
    explicit TrustStoreLoader(QWindow *shown, QObject *parent = nullptr);
    ~TrustStoreLoader() override;

    // Blocks until the trust store is in place; starts loading it first when
    // the window has not been on screen yet. Call before any request.
    void wait();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void start();

    // A QThread rather than std::async: a plain thread that first loads Qt's
    // TLS backend becomes an adopted Qt thread, and with mingw's runtime such
    // a thread crashes in Qt's clean-up when it ends.
    std::unique_ptr<QThread> m_thread;
};

} // namespace lumatra_swir::gui
