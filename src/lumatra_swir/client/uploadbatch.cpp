/*
 * Counts down the running uploads, keeps the first failure and signals the change to settled.
 */
#include "lumatra_swir/client/uploadbatch.h"

namespace lumatra_swir::client {

UploadBatch::UploadBatch(int uploads) : m_running(uploads) {}

void UploadBatch::succeeded()
{
    // Read before the counter changes, so that update emits only on the step that settles the
    // batch.
    const bool wasSettled = isSettled();
    --m_running;
    update(wasSettled);
}

void UploadBatch::failed(std::exception_ptr failure)
{
    const bool wasSettled = isSettled();
    --m_running;
    if (!m_firstFailure)
        m_firstFailure = std::move(failure);
    update(wasSettled);
}

void UploadBatch::update(bool wasSettled)
{
    if (!wasSettled && isSettled())
        emit settled();
}

} // namespace lumatra_swir::client
