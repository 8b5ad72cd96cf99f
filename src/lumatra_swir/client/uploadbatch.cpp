#include "lumatra_swir/client/uploadbatch.h"

namespace lumatra_swir::client {

UploadBatch::UploadBatch(int uploads) : _running(uploads) {}

void UploadBatch::succeeded()
{
    --_running;
    emit changed();
}

void UploadBatch::failed(std::exception_ptr failure)
{
    --_running;
    if (!_firstFailure)
        _firstFailure = std::move(failure);
    emit changed();
}

} // namespace lumatra_swir::client
