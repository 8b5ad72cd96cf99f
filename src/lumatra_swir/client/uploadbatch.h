#pragma once

#include <QObject>

#include <exception>

namespace lumatra_swir::client {

// The uploads of one batch of a folder upload, running at the same time: how
// many are still running and the first failure. Shared by the batch's uploads,
// which may outlive the folder upload once a failure has ended it.
class UploadBatch : public QObject
{
    Q_OBJECT

public:
    explicit UploadBatch(int uploads);

    int running() const { return m_running; }
    std::exception_ptr firstFailure() const { return m_firstFailure; }
    // Every upload has finished, or one has failed.
    bool isSettled() const { return m_running == 0 || m_firstFailure; }

    void succeeded();
    void failed(std::exception_ptr failure);

signals:
    // Emitted once, when the batch becomes settled.
    void settled();

private:
    void update(bool wasSettled);

    int m_running;
    std::exception_ptr m_firstFailure;
};

} // namespace lumatra_swir::client
