#pragma once

#include <archive.h>
#include <archive_entry.h>

namespace lumatra_swir::serials {

// The libarchive functions the unpacking calls, from a libarchive that is
// loaded when the first archive is unpacked, not when the program starts:
// with the libraries it brings along (ACL, bzip2, nettle, XML) it costs
// start-up time before the window's first paint, which never needs it.
struct ArchiveApi
{
    decltype(&::archive_read_new) read_new;
    decltype(&::archive_read_free) read_free;
    decltype(&::archive_read_support_format_zip_streamable) read_support_format_zip_streamable;
    decltype(&::archive_read_support_format_zip_seekable) read_support_format_zip_seekable;
    decltype(&::archive_read_set_options) read_set_options;
#ifdef _WIN32
    decltype(&::archive_read_open_filename_w) read_open_filename_w;
#else
    decltype(&::archive_read_open_filename) read_open_filename;
#endif
    decltype(&::archive_read_next_header) read_next_header;
    decltype(&::archive_read_data_block) read_data_block;
    decltype(&::archive_read_header_position) read_header_position;
    decltype(&::archive_error_string) error_string;
    decltype(&::archive_entry_filetype) entry_filetype;
    decltype(&::archive_entry_symlink) entry_symlink;
    decltype(&::archive_entry_size_is_set) entry_size_is_set;
    decltype(&::archive_entry_size) entry_size;
    decltype(&::archive_entry_is_data_encrypted) entry_is_data_encrypted;
};

// Loads libarchive once, from whichever thread asks first; throws
// lumatra_swir::Error (internal) naming the library when it cannot, or when
// it lacks a function. A failed load is tried again at the next call.
const ArchiveApi &archiveApi();

} // namespace lumatra_swir::serials
