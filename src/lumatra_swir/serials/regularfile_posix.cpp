#include "lumatra_swir/serials/regularfile.h"

#include "lumatra_swir/serials/errors.h"

#include <QFile>

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumatra_swir::serials {

namespace {

[[noreturn]] void refuse(const QString &path, const QString &reason)
{
    throw ParameterFileError((path + QLatin1String(": cannot read: ") + reason).toStdString());
}

[[noreturn]] void refuseWithErrno(const QString &path, int error)
{
    refuse(path, QString::fromStdString(std::generic_category().message(error)));
}

// Closes the descriptor on every way out.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

RegularFile readRegularFile(const QString &path, qint64 limit)
{
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: opening a FIFO for reading would wait for a writer. What is
    // opened is checked on the descriptor itself, so nothing can be swapped
    // in between the check and the reading.
    const Descriptor file(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0)
        refuseWithErrno(path, errno);
    struct stat status = {};
    if (::fstat(file.get(), &status) != 0)
        refuseWithErrno(path, errno);
    if (!S_ISREG(status.st_mode))
        refuse(path, QStringLiteral("not a regular file"));
    if (status.st_size > limit)
        refuse(path,
               QStringLiteral("larger than %1 bytes (%2 bytes)").arg(limit).arg(status.st_size));

    RegularFile result;
    result.size = status.st_size;
    result.modified = qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    // One byte more than allowed shows a file that grew meanwhile.
    result.content.resize(limit + 1 > status.st_size + 4096 ? status.st_size + 4096 : limit + 1);
    qint64 filled = 0;
    for (;;) {
        if (filled == result.content.size()) {
            if (filled > limit)
                refuse(path, QStringLiteral("larger than %1 bytes").arg(limit));
            result.content.resize(qMin(filled * 2, limit + 1));
        }
        const ssize_t count = ::read(file.get(), result.content.data() + filled,
                                     size_t(result.content.size() - filled));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            refuseWithErrno(path, errno);
        }
        if (count == 0)
            break;
        filled += count;
    }
    if (filled > limit)
        refuse(path, QStringLiteral("larger than %1 bytes").arg(limit));
    result.content.truncate(filled);
    return result;
}

} // namespace lumatra_swir::serials
