#include "lumatra_swir/core/sharedfolder.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#ifdef __linux__
#include <endian.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/xattr.h>
#endif

namespace lumatra_swir::core {

namespace {

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QString makeFolder(const QString &path, bool &created)
{
    created = ::mkdir(QFile::encodeName(path).constData(), 0777) == 0;
    if (created || errno == EEXIST)
        return {};
    return systemText(errno);
}

QString shareWithEveryUser(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // The umask took bits away from the mode mkdir was given.
    if (::chmod(name.constData(), 0777) != 0)
        return systemText(errno);
#ifdef __linux__
    // The default ACL is what a file or folder created inside inherits, in
    // place of the creator's umask: the equivalent of Windows' inherited
    // entries. The minimal one (owner, group, others; all rwx) as the
    // kernel takes it (little-endian).
    struct
    {
        posix_acl_xattr_header header;
        posix_acl_xattr_entry entries[3];
    } acl{};
    acl.header.a_version = htole32(POSIX_ACL_XATTR_VERSION);
    const unsigned tags[] = {ACL_USER_OBJ, ACL_GROUP_OBJ, ACL_OTHER};
    for (int i = 0; i < 3; ++i) {
        acl.entries[i].e_tag = htole16(tags[i]);
        acl.entries[i].e_perm = htole16(ACL_READ | ACL_WRITE | ACL_EXECUTE);
        acl.entries[i].e_id = htole32(static_cast<quint32>(ACL_UNDEFINED_ID));
    }
    if (::setxattr(name.constData(), "system.posix_acl_default", &acl, sizeof acl, 0) != 0)
        return QStringLiteral("no default rights for new files: ") + systemText(errno);
#endif
    return {};
}

} // namespace lumatra_swir::core
