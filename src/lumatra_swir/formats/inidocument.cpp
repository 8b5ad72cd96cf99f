/*
 * Holds an INI file as ordered lists of sections and entries, with the defaults in a list of their
 * own. read() hands the bytes to parse(), and write() stores what serialize() produces. Values are
 * kept raw, with their references unexpanded, so a read and a later write preserve them. Lookups
 * go through entriesOf() and rawValue(), which falls back to the defaults; value() then expands
 * references through interpolate(). Failures are thrown as IniError with the file name in front.
 */
#include "lumatra_swir/formats/inidocument.h"

#include "lumatra_swir/formats/inierror.h"

#include <QByteArrayView>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <optional>
#include <utility>

namespace lumatra_swir::formats {

namespace {

constexpr QByteArrayView byteOrderMark("\xEF\xBB\xBF");

// An error names at most this many bad lines, and quotes at most this much
// of each: a file of megabytes of garbage must not become a message of
// megabytes.
constexpr qsizetype problemsShown = 10;
constexpr qsizetype quotedChars = 80;

QString quote(const QString &text)
{
    const QString shown =
        text.size() > quotedChars ? text.left(quotedChars) + QStringLiteral("...") : text;
    return QLatin1Char('\'') + shown + QLatin1Char('\'');
}

// A line ends at CR LF, LF or CR. UTF-8 never uses these bytes inside a
// multi-byte character, so the raw bytes can be split before decoding.
QList<QByteArrayView> splitLines(QByteArrayView text)
{
    // The views point into the caller's bytes, which must outlive them. "a\r\n\nb" gives "a", an
    // empty line and "b".
    QList<QByteArrayView> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\n' && c != '\r')
            continue;
        lines.append(text.sliced(start, i - start));
        // Without this step CR LF would count as two line ends, add an empty line and shift the
        // line numbers in errors.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    // Only a last line without a line end is left here; a file that ends in one gets no extra
    // empty line.
    if (start < text.size())
        lines.append(text.sliced(start));
    return lines;
}

qsizetype indentOf(const QString &line)
{
    // Counts characters, so a tab weighs the same as one space.
    const auto first =
        std::find_if(line.cbegin(), line.cend(), [](QChar c) { return !c.isSpace(); });
    return first - line.cbegin();
}

// The name in a reference "%(name)s" that starts at `percent`, and the
// position after it; none when the text there is no complete reference.
// (Plain code, not QRegularExpression: Qt keeps a thread_local JIT stack for
// its matches, and with mingw's runtime a thread that once matched makes the
// process hang at its exit. Scans parse this file on a worker thread.)
std::optional<std::pair<QString, qsizetype>> referenceAt(const QString &text, qsizetype percent)
{
    const qsizetype nameStart = percent + 2;
    const qsizetype close = text.indexOf(QLatin1Char(')'), nameStart);
    // One comparison covers both a missing ')' (-1) and an empty name. In "%(dir)s/x" with
    // `percent` 0 the name starts at 2, ')' is at 5, and the result is "dir" with position 7.
    if (close <= nameStart || close + 1 >= text.size() || text[close + 1] != QLatin1Char('s'))
        return std::nullopt;
    return std::pair(text.mid(nameStart, close - nameStart), close + 2);
}

} // namespace

IniDocument::IniDocument(QString fileName) : m_fileName(std::move(fileName)) {}

// Goes through the lines once, with `current` as the target for keys and the pending variables for
// a value that may still grow. Bad lines are gathered so that one error can name several; invalid
// UTF-8 throws at once.
IniDocument IniDocument::parse(const QByteArray &text, const QString &fileName)
{
    IniDocument document(fileName);

    QByteArrayView data(text);
    if (data.startsWith(byteOrderMark))
        data = data.sliced(byteOrderMark.size());

    // Where the key lines of the current block go.
    constexpr qsizetype noSection = -1;
    // The special targets are negative, so they can't collide with an index into m_sections.
    constexpr qsizetype defaults = -2;
    constexpr qsizetype ignored = -3; // a repeated header: its block is checked, not stored
    qsizetype current = noSection;

    // The value being collected: its section (as above) and entry index, and
    // its parts. Continuation lines are those indented deeper than the line
    // that started the last block element.
    qsizetype pendingSection = noSection;
    // An index, not a pointer, because the lists may move their elements as they grow; -1 means
    // that no value is being collected.
    qsizetype pendingEntry = -1;
    QStringList parts;
    qsizetype indentLevel = 0;

    // Takes only `defaults` or a real section index; the other two markers have to be sorted out
    // before the call.
    const auto entries = [&document](qsizetype section) -> QList<Entry> & {
        return section == defaults ? document.m_defaults : document.m_sections[section].entries;
    };
    const auto finishValue = [&] {
        if (pendingEntry < 0)
            return;
        // Blank lines that merely separate entries were collected too and are dropped here, while
        // those between two parts stay. "a=1", a blank line and "  2" give "1\n\n2"; with "b=2" as
        // the last line instead, a is just "1".
        while (!parts.isEmpty() && parts.constLast().isEmpty())
            parts.removeLast();
        entries(pendingSection)[pendingEntry].value = parts.join(QLatin1Char('\n'));
        pendingEntry = -1;
        parts.clear();
    };

    QSet<QString> seenSections;
    // The keys of each section so far: a key's second occurrence is found
    // without walking the section, so that reading stays linear.
    QHash<qsizetype, QSet<QString>> seenKeys;
    QStringList problems;
    qsizetype problemsNotShown = 0;
    const auto problem = [&problems, &problemsNotShown](const QString &text) {
        if (problems.size() < problemsShown)
            problems.append(text);
        else
            ++problemsNotShown;
    };
    const QList<QByteArrayView> lines = splitLines(data);
    for (qsizetype index = 0; index < lines.size(); ++index) {
        const QString lineLabel = QStringLiteral("line %1").arg(index + 1);
        // A new decoder for each line ties an error to its line number, and Stateless makes a
        // character cut off at the line's end an error. ConvertInitialBom keeps a mark at the
        // start of a later line as text instead of dropping it silently.
        QStringDecoder decoder(QStringConverter::Utf8,
                               QStringConverter::Flag::Stateless |
                                   QStringConverter::Flag::ConvertInitialBom);
        const QString line = decoder.decode(lines[index]);
        if (decoder.hasError())
            throw IniError(fileName + QLatin1String(": ") + lineLabel +
                           QLatin1String(": not valid UTF-8"));

        const QString stripped = line.trimmed();
        // Comes before the continuation test, so a comment inside a multi-line value is left out
        // without ending that value.
        if (stripped.startsWith(QLatin1Char('#')) || stripped.startsWith(QLatin1Char(';')))
            continue;
        if (stripped.isEmpty()) {
            if (pendingEntry >= 0)
                parts.append(QString());
            continue;
        }
        const qsizetype indent = indentOf(line);
        // Depth alone decides: after "a=1", an indented "  b=2" or "  [x]" is more text for a, not
        // a key or a header.
        if (pendingEntry >= 0 && indent > indentLevel) {
            parts.append(stripped);
            continue;
        }
        // Has to run before `current` or the pending variables change. It also leaves nothing
        // pending after a header or a bad line, so deeper lines that follow are judged on their
        // own.
        finishValue();
        indentLevel = indent;

        // The last ']' counts, so a name may contain one: "[a]b] tail" opens section "a]b", and
        // what follows it is ignored.
        const qsizetype closing = stripped.lastIndexOf(QLatin1Char(']'));
        if (stripped.startsWith(QLatin1Char('[')) && closing > 0) {
            const QString name = stripped.mid(1, closing - 1);
            if (seenSections.contains(name)) {
                problem(lineLabel + QLatin1String(": section ") + quote(name) +
                        QLatin1String(" occurs twice"));
                current = ignored;
                continue;
            }
            seenSections.insert(name);
            if (name == defaultSection) {
                current = defaults;
            } else {
                document.m_sections.append(Section{name, {}});
                current = document.m_sections.size() - 1;
            }
            continue;
        }

        // Whichever of '=' and ':' comes first splits the line: "a:b=c" is key "a" with value
        // "b=c".
        const auto found = std::find_if(stripped.cbegin(), stripped.cend(), [](QChar c) {
            return c == QLatin1Char('=') || c == QLatin1Char(':');
        });
        const qsizetype separator = found == stripped.cend() ? -1 : found - stripped.cbegin();
        // Rejects both a line without a separator (-1) and one with nothing before it (0).
        if (separator <= 0) {
            problem(lineLabel + QLatin1String(": neither a section header nor a key line: ") +
                    quote(stripped));
            continue;
        }
        const QString key = stripped.left(separator).trimmed();
        const QString value = stripped.mid(separator + 1).trimmed();
        if (current == noSection) {
            problem(lineLabel + QLatin1String(": key line outside any section: ") +
                    quote(stripped));
            continue;
        }
        if (current == ignored)
            continue;
        QList<Entry> &target = entries(current);
        QSet<QString> &keys = seenKeys[current];
        if (keys.contains(key)) {
            const QString section =
                current == defaults ? defaultSection : document.m_sections[current].name;
            problem(lineLabel + QLatin1String(": key ") + quote(key) +
                    QLatin1String(" occurs twice in section ") + quote(section));
            continue;
        }
        keys.insert(key);
        // The first line's text is stored right away and also opens `parts`; finishValue()
        // overwrites it with the joined text.
        target.append(Entry{key, value});
        pendingSection = current;
        pendingEntry = target.size() - 1;
        parts = QStringList{value};
    }
    // The last value of the file has no following line to finish it.
    finishValue();

    // With 13 bad lines the message names ten and ends with "and 3 more such lines".
    if (problemsNotShown > 0)
        problems.append(QStringLiteral("and %1 more such lines").arg(problemsNotShown));
    if (!problems.isEmpty())
        throw IniError(fileName + QLatin1String(": ") + problems.join(QLatin1String("; ")));
    return document;
}

IniDocument IniDocument::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw IniError(path + QLatin1String(": cannot read: ") + file.errorString());
    const QByteArray text = file.readAll();
    // readAll() returns what it got before a failure, and parsing that could pass a cut-off file
    // as a complete one.
    if (file.error() != QFileDevice::NoError)
        throw IniError(path + QLatin1String(": cannot read: ") + file.errorString());
    return parse(text, path);
}

// Keys start at column 0 and further lines of a value at a tab, so parse() sees them as
// continuations: "1\n2" under a is written as "a=1" and a tab with "2". The blank line after each
// section is dropped again on reading. Comments are not stored, so they are not written either.
QByteArray IniDocument::serialize() const
{
    QString text;
    const auto writeSection = [&text](const QString &name, const QList<Entry> &entries) {
        text += QLatin1Char('[') + name + QLatin1String("]\r\n");
        for (const Entry &entry : entries) {
            const QStringList lines = entry.value.split(QLatin1Char('\n'));
            text += entry.key + QLatin1Char('=') + lines.first() + QLatin1String("\r\n");
            for (qsizetype i = 1; i < lines.size(); ++i)
                text += QLatin1Char('\t') + lines[i] + QLatin1String("\r\n");
        }
        text += QLatin1String("\r\n");
    };
    if (!m_defaults.isEmpty())
        writeSection(defaultSection, m_defaults);
    for (const Section &section : m_sections)
        writeSection(section.name, section.entries);
    return text.toUtf8();
}

void IniDocument::write(const QString &path) const
{
    // Replacing the file would also succeed for a privileged user; a file
    // marked read-only is left alone for everyone.
    const QFileInfo existing(path);
    if (existing.exists() &&
        (!existing.isWritable() || !existing.permissions().testFlag(QFileDevice::WriteOwner)))
        throw IniError(path + QLatin1String(": cannot write: the file is read-only"));

    const QByteArray text = serialize();
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failure
    // on the way leaves the old content in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw IniError(path + QLatin1String(": cannot write: ") + file.errorString());
    if (file.write(text) != text.size() || !file.commit())
        throw IniError(path + QLatin1String(": cannot write: ") + file.errorString());
}

QStringList IniDocument::sections() const
{
    QStringList names;
    names.reserve(m_sections.size());
    for (const Section &section : m_sections)
        names.append(section.name);
    return names;
}

bool IniDocument::hasSection(const QString &section) const
{
    return indexOfSection(section) >= 0;
}

// Names must stay unique, since indexOfSection() finds only the first match. The defaults have
// their own list and can't be added here.
void IniDocument::addSection(const QString &section)
{
    if (section == defaultSection)
        throw IniError(m_fileName + QLatin1String(": ") + quote(section) +
                       QLatin1String(" cannot be added as a section"));
    if (hasSection(section))
        throw IniError(m_fileName + QLatin1String(": section ") + quote(section) +
                       QLatin1String(" exists already"));
    m_sections.append(Section{section, {}});
}

// The defaults are not in m_sections, so asking to remove them fails as for an unknown section.
void IniDocument::removeSection(const QString &section)
{
    const qsizetype index = indexOfSection(section);
    if (index < 0)
        throw IniError(m_fileName + QLatin1String(": no section ") + quote(section));
    m_sections.removeAt(index);
}

// Lists the section's own keys only, whereas hasKey() is also true for a key that comes from the
// defaults.
QStringList IniDocument::keys(const QString &section) const
{
    QStringList names;
    for (const Entry &entry : entriesOf(section))
        names.append(entry.key);
    return names;
}

bool IniDocument::hasKey(const QString &section, const QString &key) const
{
    return rawValue(section, key).has_value();
}

std::optional<QString> IniDocument::rawValue(const QString &section, const QString &key) const
{
    const auto find = [&key](const QList<Entry> &entries) -> std::optional<QString> {
        for (const Entry &entry : entries) {
            if (entry.key == key)
                return entry.value;
        }
        return std::nullopt;
    };
    // An unknown section throws here, even when the defaults hold the key.
    if (auto own = find(entriesOf(section)))
        return own;
    return find(m_defaults);
}

std::optional<QString> IniDocument::value(const QString &section, const QString &key) const
{
    const std::optional<QString> raw = rawValue(section, key);
    if (!raw)
        return std::nullopt;
    QString result;
    interpolate(section, key, *raw, 1, result);
    return result;
}

void IniDocument::setValue(const QString &section, const QString &key, const QString &value)
{
    // Every '%' must read back the way interpolate() reads it.
    bool wellFormed = true;
    // Each round jumps past a whole "%%" or reference, so the second '%' of a pair is never taken
    // as a new start. "50%% of %(x)s" passes and "50%" does not. Whether key x exists is not
    // checked until value() is called.
    for (qsizetype i = value.indexOf(QLatin1Char('%')); wellFormed && i >= 0;
         i = value.indexOf(QLatin1Char('%'), i)) {
        const QChar next = i + 1 < value.size() ? value[i + 1] : QChar();
        const auto reference = next == QLatin1Char('(') ? referenceAt(value, i) : std::nullopt;
        if (next == QLatin1Char('%'))
            i += 2;
        else if (reference)
            i = reference->second;
        else
            wellFormed = false;
    }
    if (!wellFormed)
        throw IniError(describe(section, key) + QLatin1String(": cannot set ") + quote(value) +
                       QLatin1String(": a '%' must be doubled or start a '%(name)s' reference"));

    QList<Entry> &entries = entriesOf(section);
    // An existing entry is changed in place and keeps its position. A key known only from the
    // defaults gets an entry of its own here, which then hides the default.
    for (Entry &entry : entries) {
        if (entry.key == key) {
            entry.value = value;
            return;
        }
    }
    entries.append(Entry{key, value});
}

// Looks only at the section's own entries; once one is removed, a default of the same name shows
// through again.
void IniDocument::removeKey(const QString &section, const QString &key)
{
    QList<Entry> &entries = entriesOf(section);
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&key](const Entry &entry) { return entry.key == key; });
    if (found == entries.end())
        throw IniError(describe(section, key) + QLatin1String(": no such key to remove"));
    entries.erase(found);
}

const QList<IniDocument::Entry> &IniDocument::entriesOf(const QString &section) const
{
    if (section == defaultSection)
        return m_defaults;
    const qsizetype index = indexOfSection(section);
    if (index < 0)
        throw IniError(m_fileName + QLatin1String(": no section ") + quote(section));
    return m_sections[index].entries;
}

QList<IniDocument::Entry> &IniDocument::entriesOf(const QString &section)
{
    // as_const picks the const overload; without it this method would call itself forever. Casting
    // const away is valid because the document is not const here.
    return const_cast<QList<Entry> &>(std::as_const(*this).entriesOf(section));
}

qsizetype IniDocument::indexOfSection(const QString &section) const
{
    for (qsizetype i = 0; i < m_sections.size(); ++i) {
        if (m_sections[i].name == section)
            return i;
    }
    return -1;
}

QString IniDocument::describe(const QString &section, const QString &key) const
{
    return m_fileName + QLatin1String(": section ") + quote(section) + QLatin1String(", key ") +
           quote(key);
}

// Appends the expanded text to `result`. `section` and `key` stay those first asked for at every
// depth, so errors name them: with dir=/a, "%(dir)s/b" gives "/a/b".
void IniDocument::interpolate(const QString &section, const QString &key, const QString &text,
                              int depth, QString &result) const
{
    // A circular chain ends here too, as a chain that is too deep.
    if (depth > maxInterpolationDepth)
        throw IniError(describe(section, key) +
                       QStringLiteral(": references nested deeper than %1 levels (circular?)")
                           .arg(maxInterpolationDepth));
    qsizetype position = 0;
    while (position < text.size()) {
        const qsizetype percent = text.indexOf(QLatin1Char('%'), position);
        if (percent < 0) {
            result += QStringView(text).sliced(position);
            return;
        }
        result += QStringView(text).sliced(position, percent - position);
        const QChar next = percent + 1 < text.size() ? text[percent + 1] : QChar();
        if (next == QLatin1Char('%')) {
            result += QLatin1Char('%');
            position = percent + 2;
        } else if (next == QLatin1Char('(')) {
            const auto reference = referenceAt(text, percent);
            if (!reference)
                throw IniError(describe(section, key) + QLatin1String(": bad reference at ") +
                               quote(text.mid(percent)));
            const QString &name = reference->first;
            position = reference->second;
            // The lookup starts in the section asked for, even when the text came from the
            // defaults, so a default can refer to a key that each section sets for itself.
            const std::optional<QString> referenced = rawValue(section, name);
            if (!referenced)
                throw IniError(describe(section, key) + QLatin1String(": refers to missing key ") +
                               quote(name));
            // Text without '%' needs no expansion and is appended as it is, so it uses up no level
            // of depth.
            if (referenced->contains(QLatin1Char('%')))
                interpolate(section, key, *referenced, depth + 1, result);
            else
                result += *referenced;
        } else {
            throw IniError(describe(section, key) +
                           QLatin1String(": '%' must be followed by '%' or '(' at ") +
                           quote(text.mid(percent)));
        }
    }
}

} // namespace lumatra_swir::formats
