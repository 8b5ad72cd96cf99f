/*
 * Turns the argument list into an Invocation that names one command and carries its operands, or
 * throws UsageError. Help and version are answered first and need no command; otherwise the first
 * positional argument selects the branch, and the rest are its operands. Serial numbers are parsed
 * and freed of duplicates here, while paths are passed on as given. Nothing is printed or run:
 * help and version texts travel back in the result.
 */
#include "invocation.h"

#include "lumatra_swir/formats/serialnumber.h"

#include <QCommandLineParser>

#include <optional>

namespace {

// Becomes part of the text that --help returns. The commands and their operands are described by
// hand, so a change to the branches in Invocation::parse needs a matching change here.
const char *const description =
    R"(Command-line front end of lumatra-swir-calib: the same camera scan, share
client and installer as the window, for scripts and IT staff.

Commands:
  scan
      Look for connected cameras (with the same guard of the SDK's parameter
      file as the Scan button) and list the share. Prints one line per
      connected camera: its serial number and whether the share has
      correction data for it ("available" or "not available").
  install [SERIAL...]
      Download the correction data of the given serial numbers, or of every
      connected camera when none is given, and install it into the
      correction-data folder, as the Download button does (each archive as a
      set or not at all, under the same locks). Prints one result line per
      serial number.
  fetch SERIAL... --to DIR
      For another PC without internet: download the archives <serial>.zip of
      the given serial numbers into the folder DIR (created when missing, a
      USB stick say) without installing them. Each archive is checked by
      unpacking it once into a scratch folder, with the installer's checks,
      and appears in DIR only when it passed. Prints one result line per
      serial number.
  install-from PATH...
      For a PC without internet: install the correction data from local
      archives named <serial>.zip as the share publishes them (each PATH an
      archive, or a folder whose <serial>.zip files are all installed), with
      the same installer, set-wise installation and locks, without any
      network. Prints one result line per archive.

The share's address and code come from the build, or from the environment
variables LUMATRA_SERVER_URL and LUMATRA_SHARE_CODE. Extra trusted
certificate authorities: SSL_CERT_FILE (PEM). The log goes where the
program's goes: <data>/olvix/swir-calib.log, when that file exists; -v as the
first argument logs details too.

Exit status: 0 on success, 1 when the scan or the listing failed or a serial
number or archive was not installed or fetched, 2 for a usage error (a path that is no
<serial>.zip archive or folder of them, too) or an invalid server address or
share code.)";

// Qt's own version option would take "-v", which logs details in the program.
struct Options
{
    QCommandLineOption version{QStringLiteral("version"),
                               QStringLiteral("Displays version information.")};
    // The value name DIR makes this an option that takes a value; without a value, parsing fails.
    QCommandLineOption to{QStringLiteral("to"),
                          QStringLiteral("fetch: the folder that receives the archives."),
                          QStringLiteral("DIR")};
    // Declared so that the parser accepts -v and lists it in the help; parse() itself does not
    // read it.
    QCommandLineOption verbose{QStringLiteral("v"),
                               QStringLiteral("Log details too (as the first argument).")};
};

// Must run before parser.parse(), which reports options it has not been told about as errors.
void describe(QCommandLineParser &parser, const Options &options)
{
    parser.setApplicationDescription(QString::fromUtf8(description));
    parser.addHelpOption();
    parser.addOption(options.version);
    parser.addOption(options.verbose);
    parser.addOption(options.to);
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("scan, install, fetch or install-from."));
    // These positional descriptions only shape the help text; the number of operands is checked
    // per command in parse().
    parser.addPositionalArgument(QStringLiteral("arguments"),
                                 QStringLiteral("The command's arguments."),
                                 QStringLiteral("[arguments...]"));
}

// Keeps the order of first appearance and drops repeats: "12 7 12" gives 12, 7. The first operand
// that is no serial number throws, so no partial list is returned. An empty input gives an empty
// list.
QList<quint64> parseSerials(const QStringList &operands)
{
    QList<quint64> serials;
    for (const QString &operand : operands) {
        const std::optional<quint64> serial = lumatra_swir::formats::parseSerial(operand);
        if (!serial)
            throw Invocation::UsageError(
                QStringLiteral("not a serial number: \"%1\" (digits only)").arg(operand));
        // Compares parsed values rather than text, so two spellings that parse to the same number
        // count once.
        if (!serials.contains(*serial))
            serials.append(*serial);
    }
    return serials;
}

} // namespace

Invocation Invocation::parse(const QStringList &arguments)
{
    const Options options;
    QCommandLineParser parser;
    describe(parser, options);
    // parse() reports a problem by returning false, whereas process() would print it and end the
    // program; this way the caller decides what happens. The first element of arguments is taken
    // as the program's name and skipped.
    if (!parser.parse(arguments))
        throw UsageError(parser.errorText());

    Invocation invocation;
    // Comes before the command checks so that --help works without a command. It also wins over
    // --version when both are given.
    if (parser.isSet(QStringLiteral("help"))) {
        invocation.command = Command::Help;
        invocation.text = parser.helpText();
        return invocation;
    }
    if (parser.isSet(options.version)) {
        invocation.command = Command::Version;
        // Adjacent string literals are joined at compile time, so LUMATRA_SWIR_VERSION must be
        // defined as a quoted string.
        invocation.text = QStringLiteral("lumatra-swir " LUMATRA_SWIR_VERSION);
        return invocation;
    }

    // Options may stand between operands: "fetch 12 --to D 13" leaves fetch, 12 and 13 here.
    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        throw UsageError(QStringLiteral("a command is required (see --help)"));
    // Removes the command's name, so positional holds only the operands from here on.
    const QString name = positional.takeFirst();
    if (name == QLatin1String("scan")) {
        invocation.command = Command::Scan;
        if (!positional.isEmpty())
            throw UsageError(QStringLiteral("scan takes no arguments (see --help)"));
    } else if (name == QLatin1String("install")) {
        invocation.command = Command::Install;
        // An empty list is allowed, unlike for fetch: install() reads it as a request for the
        // connected cameras.
        invocation.serials = parseSerials(positional);
    } else if (name == QLatin1String("fetch")) {
        invocation.command = Command::Fetch;
        if (positional.isEmpty())
            throw UsageError(QStringLiteral("fetch takes one or more serial numbers (see --help)"));
        invocation.serials = parseSerials(positional);
        invocation.folder = parser.value(options.to);
        // Covers both a missing --to and one given an empty value, since value() returns an empty
        // string either way.
        if (invocation.folder.isEmpty())
            throw UsageError(QStringLiteral("fetch needs --to DIR (see --help)"));
    } else if (name == QLatin1String("install-from")) {
        invocation.command = Command::InstallFrom;
        if (positional.isEmpty())
            throw UsageError(QStringLiteral("install-from takes one or more paths (see --help)"));
        invocation.paths = positional;
    } else {
        throw UsageError(QStringLiteral("unknown command \"%1\" (see --help)").arg(name));
    }
    // Checked once for all commands, after the branch has set the command: "install 12 --to D" is
    // refused instead of having its folder silently ignored.
    if (parser.isSet(options.to) && invocation.command != Command::Fetch)
        throw UsageError(QStringLiteral("--to belongs to fetch"));
    return invocation;
}
