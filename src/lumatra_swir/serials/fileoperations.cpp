/*
 * Adds the waiting to the single attempts: each operation passes its attempt as a lambda to
 * tried(), which runs it once or leaves the repeating to core::retriedWhileHeld(), with held()
 * judging each error.
 */
#include "lumatra_swir/serials/fileoperations.h"

#include "lumatra_swir/core/heldfilewait.h"
#include "lumatra_swir/serials/fileoperationattempt.h"

#include <QFile>

namespace lumatra_swir::serials {

namespace {

template<typename Attempt> std::error_code tried(Attempt attempt, WhenHeld whenHeld)
{
    if (whenHeld == WhenHeld::FailAtOnce)
        return attempt();
    return core::retriedWhileHeld(attempt,
                                  [](const std::error_code &error) { return held(error); });
}

} // namespace

std::error_code renameOver(const QString &from, const QString &to, WhenHeld whenHeld)
{
    return tried([&] { return renameOnce(from, to); }, whenHeld);
}

std::error_code removeFile(const QString &path)
{
    return tried([&] { return removeOnce(path); }, WhenHeld::Wait);
}

bool openWaitingWhileHeld(QFile &file, QIODevice::OpenMode mode)
{
    const std::error_code error = tried(
        [&]() -> std::error_code {
            // The bool of open() becomes an error code because held() needs one to decide whether
            // another try is worthwhile.
            return file.open(mode) ? std::error_code() : openFailure(file.fileName());
        },
        WhenHeld::Wait);
    return !error;
}

} // namespace lumatra_swir::serials
