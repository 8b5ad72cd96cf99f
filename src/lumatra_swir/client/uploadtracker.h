#pragma once

#include <QObject>

namespace lumatra_swir::client {

// Counts the uploads that run on behalf of one client. After a failure in a
// folder upload the other uploads of its batch go on by themselves; a caller
// that is about to end the process waits for them here. Shared by the
// client and its running uploads, which may outlive it.
class UploadTracker : public QObject
{
    Q_OBJECT

public:
    int running() const { return m_running; }

    void begin();
    void end();

signals:
    // Emitted each time the last running upload has ended.
    void idle();

private:
    int m_running = 0;
};

} // namespace lumatra_swir::client
