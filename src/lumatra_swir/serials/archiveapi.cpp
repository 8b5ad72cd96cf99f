/*
 * Fills a table of libarchive function pointers on first use and hands out the same table
 * afterwards. archiveApi() runs load(), which loads the library and then looks up one symbol after
 * another through resolve(). Both go through the single QLibrary in library(), so the lookups and
 * the error texts refer to the same library.
 */
#include "lumatra_swir/serials/archiveapi.h"

#include "lumatra_swir/error/error.h"

#include <QLibrary>
#include <QString>

#include <mutex>

namespace lumatra_swir::serials {

namespace {

// The name under which the platform's loader finds libarchive: the ABI 13
// library on Linux, the DLL beside the program on Windows.
QLibrary &library()
{
#ifdef Q_OS_WIN
    static QLibrary archive(QStringLiteral(LUMATRA_ARCHIVE_LIBRARY));
#else
    static QLibrary archive(QStringLiteral("archive"), 13);
#endif
    return archive;
}

// Function is deduced from the table's field, whose type is taken from libarchive's own header.
// The cast accepts whatever symbol is found, so field and name must be changed together.
template<typename Function> void resolve(Function &into, const char *name)
{
    into = reinterpret_cast<Function>(library().resolve(name));
    if (!into)
        throw lumatra_swir::Error(lumatra_swir::Error::Kind::Internal,
                                  QStringLiteral("The archive library %1 lacks %2")
                                      .arg(library().fileName(), QString::fromLatin1(name))
                                      .toStdString());
}

ArchiveApi load()
{
    if (!library().load())
        throw lumatra_swir::Error(lumatra_swir::Error::Kind::Internal,
                                  QStringLiteral("The archive library cannot be loaded: %1")
                                      .arg(library().errorString())
                                      .toStdString());
    // A local table: when a lookup throws, it is dropped, and archiveApi() never sees one that is
    // partly filled.
    ArchiveApi api{};
    resolve(api.read_new, "archive_read_new");
    resolve(api.read_free, "archive_read_free");
    resolve(api.read_support_format_zip_streamable, "archive_read_support_format_zip_streamable");
    resolve(api.read_support_format_zip_seekable, "archive_read_support_format_zip_seekable");
    resolve(api.read_set_options, "archive_read_set_options");
#ifdef _WIN32
    resolve(api.read_open_filename_w, "archive_read_open_filename_w");
#else
    resolve(api.read_open_filename, "archive_read_open_filename");
#endif
    resolve(api.read_next_header, "archive_read_next_header");
    resolve(api.read_data_block, "archive_read_data_block");
    resolve(api.read_header_position, "archive_read_header_position");
    resolve(api.error_string, "archive_error_string");
    resolve(api.entry_filetype, "archive_entry_filetype");
    resolve(api.entry_symlink, "archive_entry_symlink");
    resolve(api.entry_size_is_set, "archive_entry_size_is_set");
    resolve(api.entry_size, "archive_entry_size");
    resolve(api.entry_is_data_encrypted, "archive_entry_is_data_encrypted");
    return api;
}

} // namespace

const ArchiveApi &archiveApi()
{
    static std::once_flag once;
    static ArchiveApi api{};
    // The flag counts as done only once the lambda returns. An exception from load() reaches the
    // caller and leaves the flag open for another try; threads arriving meanwhile wait here.
    std::call_once(once, [] { api = load(); });
    return api;
}

} // namespace lumatra_swir::serials
