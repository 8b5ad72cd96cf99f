#pragma once

#include <QByteArray>
#include <QString>

namespace lumatra_swir::serials {

// The whole new text of a file that is being rewritten in place (emptied,
// then written; see writeFileReplacing()), kept on disk from before the file
// is emptied until its new text is on the disk. A process that dies in
// between leaves the journal, and the next writer completes the rewrite from
// it: otherwise the file would stay empty or cut short for good.
//
// The journal is the text after one line that marks it as this program's;
// it is written atomically (ReplacementFile) with the file's owner and mode
// where they can be given, as the file itself may be read by those users.
class RewriteJournal
{
public:
    // `target`: the file rewritten; `path`: where its journal is kept;
    // `limit`: the largest text that is ever written to `target`.
    RewriteJournal(QString target, QString path, qint64 limit);

    const QString &path() const { return m_path; }

    // Throws ParameterFileError; nothing is to be rewritten then.
    void write(const QByteArray &text) const;
    // Throws ParameterFileError when the journal stays.
    void remove() const;

    // Looks for a journal an interrupted rewrite left. When the target holds
    // a part of the text from its start (all that emptying it and writing it
    // can leave), the whole text is written; a target that holds anything
    // else was written by someone since, and is left as it is. Then the
    // journal goes. Returns whether the target was completed. Throws
    // ParameterFileError when the journal is not one of this program's or
    // the target cannot be written: the journal stays for a later try.
    bool recover() const;

private:
    QString m_target;
    QString m_path;
    qint64 m_limit;
};

} // namespace lumatra_swir::serials
