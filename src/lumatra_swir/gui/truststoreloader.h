#pragma once

#include <QObject>

#include <future>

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

    // Blocks until the trust store is in place; starts loading it first when
    // the window has not been on screen yet. Call before any request.
    void wait();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void start();

    std::future<void> m_loaded;
};

} // namespace lumatra_swir::gui
