#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

class QFile;

namespace lumatra_swir::serials {

// One file of an archive on its way in: a new file with a staging name (see
// stagingnames.h) in the folder of its target, written, closed and then
// renamed over the target by a StagedSet. Until it gets there it is removed
// with its object, so a failed or stopped installation leaves none behind.
// Failures throw serials::Error naming the target.
class StagedFile
{
public:
    StagedFile(const QString &folder, quint64 serial, QString target);
    ~StagedFile();
    StagedFile(StagedFile &&other) noexcept;
    StagedFile &operator=(StagedFile &&) = delete;
    StagedFile(const StagedFile &) = delete;
    StagedFile &operator=(const StagedFile &) = delete;

    void write(const char *data, qint64 size);
    // Closes the file for good: Windows renames no file that is open.
    void finish();

    const QString &path() const { return m_path; }
    const QString &target() const { return m_target; }
    // It has been renamed: its name is gone, and whatever takes that name
    // later is not ours to remove.
    void release() { m_path.clear(); }

private:
    [[noreturn]] void writeFailure() const;

    QString m_path;
    QString m_target;
    std::unique_ptr<QFile> m_file;
};

} // namespace lumatra_swir::serials
