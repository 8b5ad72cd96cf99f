#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace lumatra_swir::formats {

// An INI document as the camera SDK keeps its parameter file.
//
// Reading: UTF-8 (an initial byte-order mark is dropped), CR LF, LF or CR line
// ends, full-line comments ("#" or ";"), section headers, key lines with "="
// or ":", values continued on deeper-indented lines. Section and key names are
// exact (case and inner blanks count). Keys of the section "DEFAULT" show in
// every section on look-up; "DEFAULT" itself does not count as a section.
//
// Writing: "DEFAULT" first when it holds keys, then the sections in order;
// "key=value" lines, further lines of a value indented by one tab, an empty
// line after each section, CR LF throughout. Comments, spacing and the
// byte-order mark are not kept.
//
// Values are stored as read. Only value() interpolates: "%(name)s" is the
// value of `name` in the same section or in "DEFAULT", "%%" is "%".
//
// Every failure throws IniError.
class IniDocument
{
public:
    static inline const QString defaultSection = QStringLiteral("DEFAULT");

    // `fileName` is only used to name the file in error messages.
    explicit IniDocument(QString fileName = {});

    // Parses the whole text first and then reports every bad line together.
    static IniDocument parse(const QByteArray &text, const QString &fileName);
    static IniDocument read(const QString &path);

    QByteArray serialize() const;
    // Replaces the file atomically; a file marked read-only is refused.
    void write(const QString &path) const;

    const QString &fileName() const { return m_fileName; }

    // Section names in document order, without "DEFAULT".
    QStringList sections() const;
    bool hasSection(const QString &section) const;
    // Appends an empty section; refuses "DEFAULT" and a name that exists.
    void addSection(const QString &section);
    // Removes the section with all its keys; refuses a section that does not exist.
    void removeSection(const QString &section);

    // The section's own keys in order ("DEFAULT": the default keys).
    QStringList keys(const QString &section) const;
    // Whether the section shows `key`, its own or a default one.
    bool hasKey(const QString &section, const QString &key) const;
    // The stored text of `key` as the section shows it; nullopt when it shows no such key.
    std::optional<QString> rawValue(const QString &section, const QString &key) const;
    // Like rawValue(), with references and "%%" resolved. Throws on a bad
    // "%", a reference to a missing key, or a chain deeper than
    // maxInterpolationDepth (which is also what a circular one becomes).
    std::optional<QString> value(const QString &section, const QString &key) const;
    // Overwrites the section's own key in place or appends it. The value
    // must follow the interpolation syntax.
    void setValue(const QString &section, const QString &key, const QString &value);
    // Removes the section's own key; refuses a key the section does not hold itself.
    void removeKey(const QString &section, const QString &key);

    static constexpr int maxInterpolationDepth = 10;

private:
    struct Entry
    {
        QString key;
        QString value;
    };
    struct Section
    {
        QString name;
        QList<Entry> entries;
    };

    const QList<Entry> &entriesOf(const QString &section) const;
    QList<Entry> &entriesOf(const QString &section);
    qsizetype indexOfSection(const QString &section) const;
    QString describe(const QString &section, const QString &key) const;
    void interpolate(const QString &section, const QString &key, const QString &text, int depth,
                     QString &result) const;

    QString m_fileName;
    QList<Entry> m_defaults;
    QList<Section> m_sections;
};

} // namespace lumatra_swir::formats
