#pragma once

#include <QString>

#include <optional>

namespace lumatra_swir::serials {

// What a ParameterFileGuard must put back into the parameter file, kept on
// on disk (beside it, or where GuardPlace says) for as long as the file holds
// the guard's "1". A process that dies during the enumeration (a crash,
// kill -9, power loss) leaves the journal behind, and the next guard puts
// the key back from it before it reads the file for itself.
//
// The journal is a small JSON object, written atomically (ReplacementFile) with the parameter
// file's owner and mode where they can be given, so that whoever may scan with that file can read
// and remove it.
class ParameterFileJournal
{
public:
    // The guard's state at its first reading of the file.
    struct Entry
    {
        // "CONFIG" existed.
        bool conserve_config = false;
        // The key's value as "CONFIG" showed it, looked up (references
        // resolved) and as stored; unset when it showed no such key.
        std::optional<QString> conserve_suppressing;
        std::optional<QString> stored_suppressing;

        bool operator==(const Entry &) const = default;
    };

    ParameterFileJournal(QString parameterFile, QString path);

    const QString &path() const { return m_path; }

    // The entry left by an interrupted guard, or none when there is no
    // journal. Throws ParameterFileError when the journal exists but cannot
    // be read or is not one this program wrote: guessing could destroy the
    // value the user had.
    std::optional<Entry> read() const;
    // Throws ParameterFileError.
    void write(const Entry &entry) const;
    // Removes the journal; nothing to do when there is none. Throws
    // ParameterFileError when it stays.
    void remove() const;

private:
    QString m_parameterFile;
    QString m_path;
};

} // namespace lumatra_swir::serials
