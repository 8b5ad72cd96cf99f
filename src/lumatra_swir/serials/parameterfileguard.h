#pragma once

#include <QString>

#include <optional>

namespace lumatra_swir::serials {

// Sets "SuppressWarnOnMissingCorrection" in the section "CONFIG" of the SDK
// parameter file to "1" for the lifetime of one enumeration, and puts the
// key, or the section, back afterwards.
//
// restore() is the regular way back and reports every problem. When the
// guard is destroyed without a completed restore() (an error ended the
// enumeration, or restore() itself failed), it tries once more from a fresh
// read, tolerating a key or section that is gone already, so that the key
// does not stay at "1". That attempt never throws: the error that ended the
// enumeration is the one the caller gets.
//
// Every write goes through writeFileReplacing(): atomic where it can be,
// in place where the file is held open by others, keeps permissions of its
// own or sits in a folder that refuses new files.
//
// Every failure to read, parse or write the file throws ParameterFileError.
class ParameterFileGuard
{
public:
    static inline const QString section = QStringLiteral("CONFIG");
    static inline const QString key = QStringLiteral("SuppressWarnOnMissingCorrection");

    // Creates the file empty when nothing exists at `path` (never its
    // folder), reads it, sets the key and writes it. Throws before writing
    // when the file is unusable; the file is then unchanged.
    explicit ParameterFileGuard(QString path);
    ~ParameterFileGuard();

    ParameterFileGuard(const ParameterFileGuard &) = delete;
    ParameterFileGuard &operator=(const ParameterFileGuard &) = delete;

    // Reads the file again, so that changes made by others meanwhile are kept,
    // and restores the key or section found at construction.
    void restore();

private:
    void restoreLeniently() noexcept;

    QString param_ini;
    // "CONFIG" existed at the first reading.
    bool conserve_config = false;
    // The key's value as "CONFIG" showed it at the first reading: looked up
    // (references resolved), and as stored.
    std::optional<QString> conserve_suppressing;
    std::optional<QString> stored_suppressing;
    // The file holds the guard's change and has not been restored yet.
    bool pending = false;
};

} // namespace lumatra_swir::serials
