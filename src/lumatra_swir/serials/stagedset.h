#pragma once

#include "lumatra_swir/serials/stagedfile.h"
#include "lumatra_swir/serials/unziphook.h"

#include <QString>
#include <QtGlobal>

#include <deque>

namespace lumatra_swir::serials {

// The files of one archive, staged beside their targets, installed together:
// either every target gets its new file, or (on any failure) every target
// keeps what it had and the staged files go. A process killed in the middle
// of install() leaves a mixed set, with the record of its moves in `root`
// (.lumatra-<serial>-moves): the next installation of the serial first calls
// recover(), which completes that set when every new file had been placed,
// or else puts every original back. The caller holds the serial's
// SerialLock.
class StagedSet
{
public:
    // `root`: the folder of the installation, where the record goes.
    StagedSet(quint64 serial, const QString &root) : m_serial(serial), m_root(root) {}

    // What a killed install() of `serial` into `root` left, settled: the
    // originals set aside are removed only when the whole new set stands,
    // else put back, and the new files without an original go. Throws
    // serials::Error when the record cannot be read or an original cannot be
    // put back; the record then stays for the next attempt.
    static void recover(const QString &root, quint64 serial);

    // A new staged file for `target` in the folder `folder` (which holds
    // `target`).
    StagedFile &add(const QString &folder, const QString &target);
    qsizetype size() const { return static_cast<qsizetype>(m_files.size()); }

    // Renames every staged file over its target, in the order they were
    // added (of two with the same target the later wins). An installed file
    // is first renamed aside, so that a rename refused halfway (on Windows a
    // file another program holds open) can be undone; the files set aside
    // are removed at the end. A link at a target is replaced, never followed;
    // a folder at a target fails the whole set before anything moves.
    // Calls `hook` (when given) after each rename. Throws serials::Error.
    void install(UnzipHook hook);

private:
    quint64 m_serial;
    QString m_root;
    std::deque<StagedFile> m_files;
};

} // namespace lumatra_swir::serials
