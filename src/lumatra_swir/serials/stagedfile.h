#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

class QFile;

namespace lumatra_swir::serials {

// One file of an archive on its way in: a new file with a staging name (see
// stagingnames.h) in the folder of its target, written and closed, then
// handed to a StagedSet, which renames it over the target. Until it is
// handed over it is removed with its object, so a failed or stopped
// installation leaves none behind. Failures throw serials::Error naming the
// target.
class StagedFile
{
public:
    // A new file for the target `name` in `folder`.
    StagedFile(const QString &folder, const QString &name, quint64 serial);
    ~StagedFile();
    StagedFile(const StagedFile &) = delete;
    StagedFile &operator=(const StagedFile &) = delete;

    void write(const char *data, qint64 size);
    // Closes the file for good (Windows renames no file that is open); with
    // `sync`, after pushing its data to the disk.
    void finish(bool sync);

    const QString &folder() const { return m_folder; }
    const QString &name() const { return m_name; }
    const QString &stagingName() const { return m_stagingName; }
    QString path() const;
    QString target() const;
    // Someone else (the StagedSet) answers for the file from now on.
    void release() { m_released = true; }

private:
    [[noreturn]] void writeFailure() const;

    QString m_folder;
    QString m_name;
    QString m_stagingName;
    std::unique_ptr<QFile> m_file;
    bool m_released = false;
};

} // namespace lumatra_swir::serials
