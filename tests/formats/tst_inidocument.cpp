/*
 * Pins down the INI dialect that IniDocument reads, edits and writes. Mostly table-driven tests
 * parse a small text and compare the flat listing from dump(), the serialized bytes, or the error
 * text caught by errorOf(). Reading accepts several line ends, blanks and comments, while writing
 * has one fixed form, so a rewrite changes the bytes but not what look-ups return. Each test
 * builds its own document, so the tests share no state and can run in any order.
 */
#include "lumatra_swir/formats/inidocument.h"
#include "lumatra_swir/formats/inierror.h"
#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using lumatra_swir::formats::IniDocument;
using lumatra_swir::formats::IniError;
using lumatra_swir::testsupport::contentOf;
using lumatra_swir::testsupport::writeFile;

namespace {

// The document as look-ups see it: "[section]" lines followed by the
// section's own "key=value" lines (line breaks in values shown as "\n").
QStringList dump(const IniDocument &document)
{
    QStringList lines;
    QStringList names = document.sections();
    // sections() leaves DEFAULT out, so it is put in front by hand, and only when it holds keys.
    // An empty DEFAULT therefore does not show in a dump.
    if (!document.keys(IniDocument::defaultSection).isEmpty())
        names.prepend(IniDocument::defaultSection);
    for (const QString &section : names) {
        lines.append(QLatin1Char('[') + section + QLatin1Char(']'));
        const QStringList keys = document.keys(section);
        for (const QString &key : keys) {
            // The raw value keeps references and doubled percents as written, so a dump neither
            // expands them nor fails on a bad one.
            QString value = document.rawValue(section, key).value();
            value.replace(QLatin1Char('\n'), QLatin1String("\\n"));
            lines.append(key + QLatin1Char('=') + value);
        }
    }
    return lines;
}

// The message of the IniError that `operation` throws, or a failure.
template<typename Operation> QString errorOf(Operation operation)
{
    // Only IniError is turned into text; another exception leaves the helper and fails the test.
    // When nothing is thrown, the marker returned contains none of the texts the callers look for,
    // so their checks fail too.
    try {
        operation();
    } catch (const IniError &error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("<no error>");
}

} // namespace

// A slot ending in _data fills the table for the slot of the same name, which then runs once per
// row; the other slots run once.
class TestIniDocument : public QObject
{
    Q_OBJECT

private slots:
    void reading_data();
    void reading();
    void readingErrors_data();
    void readingErrors();
    void largeFiles();
    void defaultSection();
    void writing_data();
    void writing();
    void rewriteReadsBackTheSame();
    void interpolation_data();
    void interpolation();
    void settingChecksTheSyntax_data();
    void settingChecksTheSyntax();
    void changes();
    void refusedChanges();
    void files();
};

void TestIniDocument::reading_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("empty") << QByteArray() << QStringList{};
    QTest::newRow("only comments and blanks") << QByteArray("# a\n\n  ; b\n\t\n") << QStringList{};
    // The first '=' or ':' in the line separates, whichever it is: "d:e=f" gives key d with value
    // "e=f", and "g=h:i" gives key g with value "h:i". Blanks around key and value go, and an
    // empty value is still a key.
    QTest::newRow("separators and blanks")
        << QByteArray("[s]\na=1\nb : 2\nc  =\t3  \nd:e=f\ng=h:i\nempty=\nalso empty :\n")
        << QStringList{"[s]", "a=1", "b=2", "c=3", "d=e=f", "g=h:i", "empty=", "also empty="};
    // Keys differ by case, so Key, key and KEY are three keys and not duplicates. The two blanks
    // inside "My  Key" both stay.
    QTest::newRow("exact key names with inner blanks")
        << QByteArray("[s]\nMy  Key = v\nKey=1\nkey=2\nKEY=3\n")
        << QStringList{"[s]", "My  Key=v", "Key=1", "key=2", "KEY=3"};
    QTest::newRow("no inline comments") << QByteArray("[s]\nk = v # not a comment ; nor this\n")
                                        << QStringList{"[s]", "k=v # not a comment ; nor this"};
    // The name runs to the last ']' of the line: "[a]b] trailing text" names the section "a]b",
    // and the text after it is ignored. Blanks inside the brackets belong to the name.
    QTest::newRow("section names taken unchanged")
        << QByteArray("  [ My Section ]\nk=1\n[a]b] trailing text\nk=2\n[Config]\nk=3\n")
        << QStringList{"[ My Section ]", "k=1", "[a]b]", "k=2", "[Config]", "k=3"};
    QTest::newRow("empty section name") << QByteArray("[]\nk=v\n") << QStringList{"[]", "k=v"};
    QTest::newRow("section without keys")
        << QByteArray("[a]\n[b]\nk=v\n") << QStringList{"[a]", "[b]", "k=v"};
    QTest::newRow("continuation lines") << QByteArray("[s]\nk = first\n  second\n\tthird\nnext=1\n")
                                        << QStringList{"[s]", "k=first\\nsecond\\nthird", "next=1"};
    // Blank lines count only when more of the value follows. Two of them stand between b and c,
    // which makes three line breaks there, while those after c are dropped. A line of blanks alone
    // counts as empty.
    QTest::newRow("blank lines inside a value and at its end")
        << QByteArray("[s]\nk = a\n\n  b\n   \n\n  c\n\n\n[t]\nx=1\n\n")
        << QStringList{"[s]", "k=a\\n\\nb\\n\\n\\nc", "[t]", "x=1"};
    // The empty rest of the key line is the value's first line, so the value begins with a line
    // break.
    QTest::newRow("value starting on the next line")
        << QByteArray("[s]\nk =\n  a\n  b\n") << QStringList{"[s]", "k=\\na\\nb"};
    // A skipped comment leaves no empty line behind: the value is "a\nb", not "a\n\nb".
    QTest::newRow("comment lines inside a value are skipped")
        << QByteArray("[s]\nk = a\n  # remark\n  b\n") << QStringList{"[s]", "k=a\\nb"};
    // Indentation is measured against the key line that is open. "j" stands at two blanks like "k"
    // and so starts a new key; "c" stands at four, deeper than "j", and continues its value.
    QTest::newRow("deeper than the key line, not than the file")
        << QByteArray("[s]\n  k = a\n  j = b\n    c\n") << QStringList{"[s]", "k=a", "j=b\\nc"};
    // Right after a header no key is open that the line could continue, so its indentation has no
    // meaning.
    QTest::newRow("indented line after a header is a key line")
        << QByteArray("[s]\n    k = a\n") << QStringList{"[s]", "k=a"};
    // CR LF must count as one line end; taken as two, it would put an empty line into the value
    // and give "a\n\nb".
    QTest::newRow("CR LF line ends")
        << QByteArray("[s]\r\nk=a\r\n  b\r\n") << QStringList{"[s]", "k=a\\nb"};
    QTest::newRow("CR-only line ends")
        << QByteArray("[s]\rk=a\r  b\r\r  c\rj=1") << QStringList{"[s]", "k=a\\nb\\n\\nc", "j=1"};
    QTest::newRow("mixed line ends, no final line end")
        << QByteArray("[s]\r\nk=1\nj=2\rl=3") << QStringList{"[s]", "k=1", "j=2", "l=3"};
    // Left in place, the mark would stand before the '[' and the first line would no longer be a
    // header.
    QTest::newRow("byte-order mark dropped")
        << QByteArray("\xEF\xBB\xBF[s]\nk=v\n") << QStringList{"[s]", "k=v"};
    QTest::newRow("UTF-8 text") << QByteArray("[Sektion \xC3\xA4]\nk=\xE2\x82\xAC\n")
                                << QStringList{QStringLiteral("[Sektion ä]"),
                                               QStringLiteral("k=€")};
    QTest::newRow("DEFAULT keys are not a section's own")
        << QByteArray("[DEFAULT]\nd=1\n[s]\nk=2\n")
        << QStringList{"[DEFAULT]", "d=1", "[s]", "k=2"};
}

void TestIniDocument::reading()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, expected);
    const IniDocument document = IniDocument::parse(text, QStringLiteral("test.ini"));
    QCOMPARE(dump(document), expected);
}

void TestIniDocument::readingErrors_data()
{
    // Every fragment must occur somewhere in the message, so a row can check several reported
    // lines at once.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("fragments");

    QTest::newRow("key line outside any section")
        << QByteArray("; comment\nk=v\n[s]\n")
        << QStringList{"test.ini: line 2: key line outside any section: 'k=v'"};
    QTest::newRow("neither header nor key line")
        << QByteArray("[s]\njust text\n") << QStringList{"line 2: neither", "'just text'"};
    QTest::newRow("nothing before the separator")
        << QByteArray("[s]\n  = value\n") << QStringList{"line 2: neither", "'= value'"};
    QTest::newRow("header without closing bracket")
        << QByteArray("[s]\n[t\n") << QStringList{"line 2: neither", "'[t'"};
    QTest::newRow("section twice") << QByteArray("[s]\nk=1\n[t]\n[s]\nj=2\n")
                                   << QStringList{"line 4: section 's' occurs twice"};
    QTest::newRow("DEFAULT twice") << QByteArray("[DEFAULT]\n[s]\n[DEFAULT]\n")
                                   << QStringList{"line 3: section 'DEFAULT' occurs twice"};
    // The duplicate is found although the two lines use different separators.
    QTest::newRow("key twice in a section")
        << QByteArray("[s]\nk=1\nj=2\nk : 3\n")
        << QStringList{"line 4: key 'k' occurs twice in section 's'"};
    QTest::newRow("every bad line reported together")
        << QByteArray("x=1\n[s]\nbad one\nk=1\nk=2\n\nbad two\n")
        << QStringList{"line 1: key line outside", "line 3: neither", "line 5: key 'k'",
                       "line 7: neither"};
    QTest::newRow("invalid UTF-8")
        << QByteArray("[s]\nk=ok\nj=\xFF\n") << QStringList{"test.ini: line 3: not valid UTF-8"};
    // C0 AF is a two-byte form of '/', which UTF-8 allows only as one byte. The next row encodes a
    // lone surrogate, which UTF-8 forbids as well; its line number also shows that a lone CR
    // counts as a line end here.
    QTest::newRow("overlong UTF-8")
        << QByteArray("[s]\nk=\xC0\xAF\n") << QStringList{"line 2: not valid UTF-8"};
    QTest::newRow("UTF-16 surrogate in UTF-8")
        << QByteArray("[s]\r\rk=\xED\xA0\x80\n") << QStringList{"line 3: not valid UTF-8"};
}

void TestIniDocument::readingErrors()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, fragments);
    const QString message =
        errorOf([&text] { IniDocument::parse(text, QStringLiteral("test.ini")); });
    for (const QString &fragment : fragments)
        QVERIFY2(message.contains(fragment), qPrintable(message));
}

// Files of megabytes: a section of many keys reads in time linear in its size
// (it took 26 s at 4 MiB when each key was compared with all before it), and
// megabytes of bad lines make an error of a few lines, not of megabytes.
void TestIniDocument::largeFiles()
{
    QByteArray keys = "[CONFIG]\n";
    for (int key = 0; keys.size() < 4 * 1024 * 1024; ++key)
        keys += "Key" + QByteArray::number(key) + "=value\n";
    const IniDocument document = IniDocument::parse(keys, QStringLiteral("test.ini"));
    QCOMPARE(document.value(QStringLiteral("CONFIG"), QStringLiteral("Key0")),
             QStringLiteral("value"));
    // Comparing the key lists shows that no key is lost, added or moved when a file of this size
    // is written and read again.
    QCOMPARE(IniDocument::parse(document.serialize(), QStringLiteral("again.ini"))
                 .keys(QStringLiteral("CONFIG")),
             document.keys(QStringLiteral("CONFIG")));

    QByteArray garbage = "[CONFIG]\n";
    const QByteArray longLine = QByteArray(10000, 'g') + '\n';
    while (garbage.size() < 15 * 1024 * 1024)
        garbage += longLine;
    const QString message =
        errorOf([&garbage] { IniDocument::parse(garbage, QStringLiteral("test.ini")); });
    // One bad line alone has 10000 characters, so staying below 2000 means that the quoted lines
    // are cut as well as limited in number.
    QVERIFY2(message.size() < 2000, qPrintable(message.left(2000)));
    QVERIFY2(message.contains(QStringLiteral("line 2: neither a section header nor a key line: ")),
             qPrintable(message));
    // The header is not a bad line, hence the 1, and ten bad lines are left out of the count of
    // the rest. The loop adds 1573 lines of 10001 bytes to pass 15 MiB, so the message ends with
    // "and 1563 more such lines".
    QVERIFY2(message.endsWith(
                 QStringLiteral("; and %1 more such lines").arg(garbage.count('\n') - 1 - 10)),
             qPrintable(message));
}

void TestIniDocument::defaultSection()
{
    // Section "t" has no keys of its own, so whatever is found in it comes from DEFAULT, while "s"
    // overrides "k".
    const IniDocument document = IniDocument::parse(
        "[DEFAULT]\nshared=d\nk=from default\n[s]\nk=own\n[t]\n", QStringLiteral("test.ini"));
    QCOMPARE(document.sections(), (QStringList{"s", "t"}));
    QVERIFY(!document.hasSection(QStringLiteral("DEFAULT")));
    QVERIFY(document.hasSection(QStringLiteral("t")));
    QCOMPARE(document.value(QStringLiteral("s"), QStringLiteral("k")), QStringLiteral("own"));
    QCOMPARE(document.value(QStringLiteral("t"), QStringLiteral("k")),
             QStringLiteral("from default"));
    QCOMPARE(document.value(QStringLiteral("t"), QStringLiteral("shared")), QStringLiteral("d"));
    QVERIFY(document.hasKey(QStringLiteral("t"), QStringLiteral("shared")));
    // keys() lists only a section's own keys, although value() and hasKey() also see the defaults.
    QCOMPARE(document.keys(QStringLiteral("t")), QStringList{});
    // The fall-back to DEFAULT is as exact about case as the section itself. A missing key gives
    // an empty result, whereas a missing section is an error.
    QCOMPARE(document.value(QStringLiteral("t"), QStringLiteral("Shared")), std::nullopt);
}

void TestIniDocument::writing_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("written");

    // Comments are not kept in the document, so a file of nothing else is written as no bytes at
    // all.
    QTest::newRow("empty document is an empty file") << QByteArray("# only\n\n") << QByteArray();
    // Sections stay in file order and are not sorted. Blanks around the separator go, and every
    // section, the last one included, ends with an empty line.
    QTest::newRow("layout") << QByteArray(
                                   "\xEF\xBB\xBF; c\n[b]\n  x :  1 \n\n[a]\ny = two words\nz=\n")
                            << QByteArray("[b]\r\nx=1\r\n\r\n[a]\r\ny=two words\r\nz=\r\n\r\n");
    // The blank line inside the value gets its tab too. Reading takes a line of blanks as empty,
    // so the value comes back unchanged.
    QTest::newRow("multi-line value indented by one tab")
        << QByteArray("[s]\nk = a\n     b\n\n  c\n")
        << QByteArray("[s]\r\nk=a\r\n\tb\r\n\t\r\n\tc\r\n\r\n");
    QTest::newRow("value starting on the next line")
        << QByteArray("[s]\nk =\n  a\n") << QByteArray("[s]\r\nk=\r\n\ta\r\n\r\n");
    // DEFAULT moves to the front wherever it stood in the file.
    QTest::newRow("DEFAULT first when it holds keys")
        << QByteArray("[s]\nk=1\n[DEFAULT]\nd=2\n")
        << QByteArray("[DEFAULT]\r\nd=2\r\n\r\n[s]\r\nk=1\r\n\r\n");
    QTest::newRow("empty DEFAULT left out")
        << QByteArray("[DEFAULT]\n[s]\n") << QByteArray("[s]\r\n\r\n");
    QTest::newRow("only DEFAULT keys")
        << QByteArray("[DEFAULT]\nd=1\n") << QByteArray("[DEFAULT]\r\nd=1\r\n\r\n");
    QTest::newRow("UTF-8 without byte-order mark")
        << QByteArray("\xEF\xBB\xBF[\xC3\xA4]\nk=\xE2\x82\xAC\n")
        << QByteArray("[\xC3\xA4]\r\nk=\xE2\x82\xAC\r\n\r\n");
}

void TestIniDocument::writing()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, written);
    QCOMPARE(IniDocument::parse(text, QStringLiteral("test.ini")).serialize(), written);
}

void TestIniDocument::rewriteReadsBackTheSame()
{
    // The text mixes what rewriting could damage: a reference, a doubled percent, a blank line
    // inside a value and a value that starts on the next line. The first two must be written raw,
    // not expanded.
    const QByteArray text("[DEFAULT]\nd = %(k)s\n[one]\nk = a\n\n  b\n\n[two words]\nk:\n  x\n"
                          "  y\n; gone\nj = 50%%\n");
    const IniDocument document = IniDocument::parse(text, QStringLiteral("test.ini"));
    const QByteArray written = document.serialize();
    const IniDocument reread = IniDocument::parse(written, QStringLiteral("test.ini"));
    // The bytes differ from the original text, so the content is compared through dump(). Writing
    // a second time must then give the same bytes as the first.
    QCOMPARE(dump(reread), dump(document));
    QCOMPARE(reread.serialize(), written);
}

void TestIniDocument::interpolation_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    // A row fills either the expected value or the error; an empty error means that the look-up
    // must succeed.
    QTest::addColumn<QString>("error");

    const QByteArray chain("[DEFAULT]\nroot=/data\nsub=%(root)s/%(leaf)s\n"
                           "[s]\nleaf=cams\npath=%(sub)s/x\npercent=100%%\n"
                           "both=%(percent)s of %(leaf)s\nself=%(self)s\n"
                           "a=%(b)s\nb=%(a)s\nalone=50%\nend=x%\nopen=%(leaf\n"
                           "nos=%(leaf)\nmissing=%(nothing)s\ncase=%(LEAF)s\n"
                           "plain=no references\n");
    QTest::newRow("plain") << chain << "plain"
                           << "no references" << QString();
    // The path goes to "sub", found in DEFAULT, and on to "root" and "leaf". The last is looked up
    // in "s", where the look-up began, although the reference stands in DEFAULT: "/data" and
    // "cams" give "/data/cams/x".
    QTest::newRow("chain through DEFAULT, resolved in the section") << chain << "path"
                                                                    << "/data/cams/x" << QString();
    QTest::newRow("doubled percent") << chain << "percent"
                                     << "100%" << QString();
    // An inserted value is not scanned again: "100%%" arrives as "100%", and its single percent
    // would be an error on a second pass.
    QTest::newRow("reference to a value with a doubled percent") << chain << "both"
                                                                 << "100% of cams" << QString();
    QTest::newRow("missing reference")
        << chain << "missing" << QString() << "refers to missing key 'nothing'";
    QTest::newRow("reference names are exact")
        << chain << "case" << QString() << "refers to missing key 'LEAF'";
    // A circle is not reported as such; it runs until the depth limit stops it.
    QTest::newRow("circular") << chain << "a" << QString() << "deeper than 10 levels";
    QTest::newRow("self reference") << chain << "self" << QString() << "deeper than 10 levels";
    QTest::newRow("percent alone") << chain << "alone" << QString() << "'%' must be followed";
    QTest::newRow("percent at the end") << chain << "end" << QString() << "'%' must be followed";
    QTest::newRow("unclosed reference") << chain << "open" << QString() << "bad reference";
    QTest::newRow("reference without s") << chain << "nos" << QString() << "bad reference";

    // k0 -> k1 -> ... : the value of k<n> is looked up at depth n + 1.
    const auto chainOf = [](int length) {
        // Builds `length` references in a row and a plain last value: for 10, k0 to k9 refer
        // onward and k10 is "end". For 11, k10 is a reference as well, the eleventh, and that is
        // one too many.
        QByteArray text("[s]\n");
        for (int i = 0; i < length; ++i)
            text += "k" + QByteArray::number(i) + "=%(k" + QByteArray::number(i + 1) + ")s\n";
        text += "k" + QByteArray::number(length) + "=end\n";
        return text;
    };
    QTest::newRow("ten levels") << chainOf(10) << "k0"
                                << "end" << QString();
    QTest::newRow("eleven levels") << chainOf(11) << "k0" << QString() << "deeper than 10 levels";
}

void TestIniDocument::interpolation()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QFETCH(QString, error);
    const IniDocument document = IniDocument::parse(text, QStringLiteral("test.ini"));
    const QString section = QStringLiteral("s");
    if (error.isEmpty()) {
        QCOMPARE(document.value(section, key), expected);
    } else {
        const QString message = errorOf([&] { document.value(section, key); });
        QVERIFY2(message.contains(error), qPrintable(message));
        // The message names the key that was asked for, not the one where resolving stopped: with
        // eleven levels it says k0, though the limit is met further down the chain.
        QVERIFY2(message.startsWith(QStringLiteral("test.ini: section 's', key '") + key),
                 qPrintable(message));
    }
}

void TestIniDocument::settingChecksTheSyntax_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("plain") << "1" << true;
    QTest::newRow("doubled percent") << "50%%" << true;
    // Only the form is checked when a value is set. Neither name exists in the document, and that
    // matters only when the value is read.
    QTest::newRow("reference") << "%(other)s and %(missing)s" << true;
    QTest::newRow("percent alone") << "50%" << false;
    QTest::newRow("unclosed reference") << "%(other" << false;
    // The first two signs form a pair and leave the third alone.
    QTest::newRow("tripled percent") << "%%%" << false;
    QTest::newRow("empty name") << "%()s" << false;
    // Read back, "%(a)" followed by "%%s" is no reference: refuse what would
    // fail to interpolate.
    QTest::newRow("a doubled percent inside a reference") << "%(a)%%s" << false;
    QTest::newRow("reference then doubled percent") << "%(a)s%%" << true;
}

void TestIniDocument::settingChecksTheSyntax()
{
    QFETCH(QString, value);
    QFETCH(bool, accepted);
    IniDocument document = IniDocument::parse("[s]\nk=old\n", QStringLiteral("test.ini"));
    const QString section = QStringLiteral("s");
    const QString key = QStringLiteral("k");
    if (accepted) {
        document.setValue(section, key, value);
        // The value is stored as given, so "50%%" comes back with both signs and not as "50%".
        QCOMPARE(document.rawValue(section, key), value);
    } else {
        const QString message = errorOf([&] { document.setValue(section, key, value); });
        QVERIFY2(message.contains(QStringLiteral("cannot set")), qPrintable(message));
        // The check comes before the change, so a refused value leaves the old one in place.
        QCOMPARE(document.rawValue(section, key), QStringLiteral("old"));
    }
}

void TestIniDocument::changes()
{
    IniDocument document =
        IniDocument::parse("[DEFAULT]\nd=0\n[a]\nx=1\ny=2\nz=3\n[b]\n", QStringLiteral("test.ini"));
    // An existing key keeps its place when it gets a new value; "Y" differs from "y" by case, so
    // it becomes a new key at the end of the section.
    document.setValue(QStringLiteral("a"), QStringLiteral("y"), QStringLiteral("two"));
    document.setValue(QStringLiteral("a"), QStringLiteral("Y"), QStringLiteral("new"));
    // Setting "d" in "b" gives that section a key of its own and leaves the default untouched, so
    // "a" still reads 0 below.
    document.setValue(QStringLiteral("b"), QStringLiteral("d"), QStringLiteral("own"));
    document.removeKey(QStringLiteral("a"), QStringLiteral("x"));
    document.addSection(QStringLiteral("c"));
    document.setValue(QStringLiteral("c"), QStringLiteral("k"), QStringLiteral("v"));
    document.addSection(QStringLiteral("gone"));
    document.removeSection(QStringLiteral("gone"));
    QCOMPARE(document.serialize(), QByteArray("[DEFAULT]\r\nd=0\r\n\r\n"
                                              "[a]\r\ny=two\r\nz=3\r\nY=new\r\n\r\n"
                                              "[b]\r\nd=own\r\n\r\n"
                                              "[c]\r\nk=v\r\n\r\n"));
    QCOMPARE(document.value(QStringLiteral("a"), QStringLiteral("d")), QStringLiteral("0"));
}

void TestIniDocument::refusedChanges()
{
    IniDocument document =
        IniDocument::parse("[DEFAULT]\nd=0\n[a]\nx=1\n", QStringLiteral("test.ini"));
    // One snapshot serves for all refused calls: the comparison at the end fails if any of them
    // changed the document before throwing.
    const QByteArray before = document.serialize();
    const QString a = QStringLiteral("a");
    const QString missing = QStringLiteral("missing");

    QVERIFY(errorOf([&] { document.addSection(a); }).contains(QStringLiteral("exists already")));
    QVERIFY(errorOf([&] {
                document.addSection(QStringLiteral("DEFAULT"));
            }).contains(QStringLiteral("cannot be added")));
    QVERIFY(errorOf([&] {
                document.removeSection(missing);
            }).contains(QStringLiteral("test.ini: no section 'missing'")));
    QVERIFY(errorOf([&] {
                document.setValue(missing, a, a);
            }).contains(QStringLiteral("no section 'missing'")));
    QVERIFY(errorOf([&] {
                document.value(missing, a);
            }).contains(QStringLiteral("no section 'missing'")));
    QVERIFY(errorOf([&] {
                document.removeKey(a, QStringLiteral("X"));
            }).contains(QStringLiteral("section 'a', key 'X': no such key")));
    // A default shows in the section but is not the section's own to remove.
    QVERIFY(errorOf([&] {
                document.removeKey(a, QStringLiteral("d"));
            }).contains(QStringLiteral("no such key")));
    QCOMPARE(document.serialize(), before);
}

void TestIniDocument::files()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("param.ini"));

    QVERIFY(errorOf([&] {
                IniDocument::read(path);
            }).startsWith(path + QStringLiteral(": cannot read")));
    // A folder exists but cannot be read as a file, and gives the same kind of message as a
    // missing file.
    QVERIFY(errorOf([&] {
                IniDocument::read(folder.path());
            }).startsWith(folder.path() + QStringLiteral(": cannot read")));

    QVERIFY(writeFile(path, "[s]\nk = v\nbad\n"));
    // Errors from parsing carry the path that was given to read(), in the place where parse() puts
    // its name argument.
    QVERIFY(errorOf([&] {
                IniDocument::read(path);
            }).startsWith(path + QStringLiteral(": line 3: neither")));

    QVERIFY(writeFile(path, "[s]\nk = v\n"));
    IniDocument document = IniDocument::read(path);
    QCOMPARE(document.fileName(), path);
    document.setValue(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("w"));
    document.write(path);
    QCOMPARE(contentOf(path), QByteArray("[s]\r\nk=w\r\n\r\n"));
    // The ini file is the only file in the folder, so writing leaves no temporary or backup file
    // beside it.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{"param.ini"});

    // A read-only file is refused and left as it was.
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadUser));
    // The document now holds "x" while the file still holds "w", so a write that got through would
    // show in the content check.
    document.setValue(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("x"));
    QVERIFY(errorOf([&] {
                document.write(path);
            }).startsWith(path + QStringLiteral(": cannot write: the file is read-only")));
    QCOMPARE(contentOf(path), QByteArray("[s]\r\nk=w\r\n\r\n"));
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));

    // No folder: nothing is created.
    const QString nowhere = folder.filePath(QStringLiteral("missing/param.ini"));
    // A missing parent folder is an error; write() does not create it.
    QVERIFY(errorOf([&] {
                document.write(nowhere);
            }).startsWith(nowhere + QStringLiteral(": cannot write")));
    QVERIFY(!QFileInfo::exists(folder.filePath(QStringLiteral("missing"))));
}

// Runs the tests with a QCoreApplication, so no display is needed. The include after it brings in
// the meta-object code for a class with Q_OBJECT that is declared in a source file.
QTEST_GUILESS_MAIN(TestIniDocument)
#include "tst_inidocument.moc"
