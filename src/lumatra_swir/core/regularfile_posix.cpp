/*
 * Opens regular files and takes their stamps through POSIX calls. openRegularFile() examines the
 * descriptor it has opened, not the path, so the file checked is the file read even if the name
 * changes hands meanwhile. Both stampOf() overloads build their result in stampFrom(), which keeps
 * stamps from an open file and from a path comparable.
 */
#include "lumatra_swir/core/regularfile.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumatra_swir::core {

namespace {

FileStamp stampFrom(const struct stat &status)
{
    FileStamp stamp;
    stamp.size = status.st_size;
    // 5 s and 20 ns give 5000000020; the cast comes before the product so that it is computed in
    // 64 bits.
    stamp.modifiedNs = qint64(status.st_mtim.tv_sec) * 1000000000 + qint64(status.st_mtim.tv_nsec);
    // The colon keeps device 1, inode 23 ("1:23") apart from device 12, inode 3 ("12:3").
    stamp.identity = QByteArray::number(quint64(status.st_dev)) + ':' +
                     QByteArray::number(quint64(status.st_ino));
    return stamp;
}

// Closes a descriptor that nothing else owns yet.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time.
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

} // namespace

void openRegularFile(QFile &file, const QString &path)
{
    // Without O_NONBLOCK, opening a FIFO waits until something writes to it.
    Descriptor fd(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        // Copied at once, since building the exception's arguments may change errno.
        const int error = errno;
        throw RegularFileError(RegularFileError::Refusal::Unreadable, path, qt_error_string(error));
    }
    struct stat status
    {};
    if (::fstat(fd.get(), &status) != 0) {
        const int error = errno;
        throw RegularFileError(RegularFileError::Refusal::Unreadable, path, qt_error_string(error));
    }
    if (!S_ISREG(status.st_mode))
        throw RegularFileError(RegularFileError::Refusal::NotRegular, path,
                               QStringLiteral("not a regular file"));
    // Reads of a regular file never block; the flag goes for good measure.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags != -1)
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    if (!file.open(fd.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        throw RegularFileError(RegularFileError::Refusal::Unreadable, path, file.errorString());
    // From here the file closes the descriptor. Released only after open() has succeeded, so that
    // the throws above still leave it to Descriptor.
    fd.release();
}

std::optional<FileStamp> stampOf(const QFile &file)
{
    struct stat status
    {};
    if (::fstat(file.handle(), &status) != 0)
        return std::nullopt;
    return stampFrom(status);
}

std::optional<FileStamp> stampOf(const QString &path)
{
    struct stat status
    {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return stampFrom(status);
}

} // namespace lumatra_swir::core
