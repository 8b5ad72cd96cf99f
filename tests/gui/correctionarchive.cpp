/*
 * Builds one small ZIP of made-up correction data per camera. The entry names and bytes follow
 * from serial, name and edition alone, so a test can call entryNames() and content() again to work
 * out what write() packed, and compare that with installed files without opening the archive.
 */
#include "correctionarchive.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <stdexcept>

namespace correctionarchive {

QStringList entryNames(quint64 serial)
{
    const QString number = QString::number(serial);
    return {number + QStringLiteral("_b12"), number + QStringLiteral("_w12")};
}

QByteArray content(quint64 serial, const QString &name, int edition)
{
    // Different for every file, so a mix-up shows.
    QString line = QStringLiteral("correction data %1 %2\n").arg(serial).arg(name);
    if (edition != 1)
        line.prepend(QStringLiteral("edition %1 ").arg(edition));
    // For serial 31000017 and entry 31000017_b12 the line has 38 bytes, newline included, so
    // edition 1 yields 64 * 38 = 2432 bytes.
    return line.toUtf8().repeated(64);
}

QString write(const QString &folder, quint64 serial, int edition)
{
    const QString path = folder + QStringLiteral("/%1.zip").arg(serial);
    // The deleter frees the writer also when check throws halfway.
    const std::unique_ptr<archive, decltype(&archive_write_free)> zip(archive_write_new(),
                                                                      &archive_write_free);
    const auto check = [&](int status) {
        if (status != ARCHIVE_OK)
            throw std::runtime_error(std::string("zip: ") + archive_error_string(zip.get()));
    };
    check(archive_write_set_format_zip(zip.get()));
    check(archive_write_open_filename(zip.get(), path.toLocal8Bit().constData()));
    for (const QString &name : entryNames(serial)) {
        const QByteArray data = content(serial, name, edition);
        const std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(
            archive_entry_new(), &archive_entry_free);
        archive_entry_set_pathname(entry.get(), name.toUtf8().constData());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        archive_entry_set_size(entry.get(), data.size());
        check(archive_write_header(zip.get(), entry.get()));
        // Returns the number of bytes taken, not a status, so check does not fit here.
        if (archive_write_data(zip.get(), data.constData(), static_cast<size_t>(data.size())) !=
            data.size())
            throw std::runtime_error(std::string("zip: ") + archive_error_string(zip.get()));
    }
    // Closing writes the ZIP's central directory; left to the deleter, an error there would go
    // unnoticed.
    check(archive_write_close(zip.get()));
    return path;
}

} // namespace correctionarchive
