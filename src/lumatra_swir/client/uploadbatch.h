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

    int running() const { return _running; }
    std::exception_ptr firstFailure() const { return _firstFailure; }
    // Every upload has finished, or one has failed.
    bool isSettled() const { return _running == 0 || _firstFailure; }

    void succeeded();
    void failed(std::exception_ptr failure);

signals:
    // Emitted once, when the batch becomes settled.
    void settled();

private:
    void update(bool wasSettled);

    int _running;
    std::exception_ptr _firstFailure;
};

} // namespace lumatra_swir::client
