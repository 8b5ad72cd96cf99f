#pragma once

#include <QString>

namespace lumatra_swir::console {
class Console;
} // namespace lumatra_swir::console

namespace lumatra_swir::client {

// What a folder upload passes over, each told as a printed line on `console`
// when it is met: things that are no regular file are skipped (a FIFO or a
// device has nothing to upload), files that cannot be read or named and
// folders that cannot be read are left out, and a folder upload that left
// anything out fails at its end. Shared by the folder upload and its running uploads.
class LeftOutFiles
{
public:
    explicit LeftOutFiles(console::Console &console);

    void skipped(const QString &path);
    void fileLeftOut(const QString &path, const QString &reason);
    void folderLeftOut(const QString &path, const QString &reason);

    // Throws IOError when anything was left out.
    void throwIfAny() const;

private:
    console::Console &m_console;
    int m_files = 0;
    int m_folders = 0;
};

} // namespace lumatra_swir::client
