/*
 * Turns the argument list into an Invocation in one pass, or throws UsageError at the first thing
 * wrong. Qt's parser splits options from positional arguments, and the code then applies the rules
 * Qt does not know: which command takes how many operands, which options belong to which command,
 * and that a server address is needed. Help and version leave before those rules, so they work
 * without a command or a host. Nothing here touches the network or the disk.
 */
#include "invocation.h"

#include <QCommandLineParser>

namespace {

// Shown as it stands in the help, line breaks included. The default of 10 is also written in
// Options and in the Invocation struct, so the three must change together.
const char *const description = R"(Command-line client of a File Browser server.

Commands:
  upload LOCAL REMOTE [--override] [--concurrent N]
      Upload the local file LOCAL to the remote path REMOTE (a REMOTE that
      ends in "/" receives the file under its own name), or every file below
      the local folder LOCAL into the remote folder REMOTE, N files at a time
      (10 by default). --override replaces remote files that exist already.
  download REMOTE LOCAL_DIR [--continue]
      Download the remote file REMOTE, or the remote folder REMOTE as a ZIP
      archive, into the local folder LOCAL_DIR (created when missing). A name
      that is taken gets "_1", "_2", ... Prints the path of the file written.
      --continue goes on with a partial file that an interrupted download left
      in LOCAL_DIR, asking the server only for the rest (all of it when the
      server's file has changed since, or for a folder).
  delete REMOTE
      Delete the remote file or folder REMOTE.
  exists REMOTE
      Tell by the exit status whether the remote path REMOTE exists.

The server's address comes from --host or the environment variable
LUMATRA_FS_HOST, the password from LUMATRA_FS_PASSWORD or, when that is not
set, from a prompt that does not echo. Extra trusted certificate authorities:
SSL_CERT_FILE (PEM), or --cert to trust only the certificates in FILE.

Exit status: 0 on success (exists: the path exists), 1 when the operation
failed (exists: the path does not exist), 2 for a usage error.)";

// One set of option objects serves both to register the options and to query them, so a name is
// spelled only once.
struct Options
{
    QCommandLineOption host{QStringLiteral("host"),
                            QStringLiteral("Address of the server (https://host[:port][/path])."),
                            QStringLiteral("URL")};
    QCommandLineOption user{QStringLiteral("user"), QStringLiteral("User name for the log-in."),
                            QStringLiteral("NAME")};
    QCommandLineOption insecure{QStringLiteral("insecure"),
                                QStringLiteral("Do not verify the server's certificate.")};
    QCommandLineOption cert{
        QStringLiteral("cert"),
        QStringLiteral("Trust the PEM certificates in FILE instead of the system's store."),
        QStringLiteral("FILE")};
    QCommandLineOption override{QStringLiteral("override"),
                                QStringLiteral("upload: replace remote files that exist.")};
    // The default makes value() return "10" when the option is absent, while isSet() stays false;
    // parse() relies on both.
    QCommandLineOption concurrent{QStringLiteral("concurrent"),
                                  QStringLiteral("upload: files uploaded at the same time."),
                                  QStringLiteral("N"), QStringLiteral("10")};
    QCommandLineOption continuePartial{
        QStringLiteral("continue"),
        QStringLiteral("download: go on with what an interrupted download left.")};
};

void describe(QCommandLineParser &parser, const Options &options)
{
    parser.setApplicationDescription(QString::fromUtf8(description));
    // Without this mode "-host" would be read as the short options h, o, s and t, instead of as
    // --host.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({options.host, options.user, options.insecure, options.cert, options.override,
                       options.concurrent, options.continuePartial});
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("upload, download, delete or exists."));
    // Only the help text uses these two entries. Qt does not check the number of arguments, so
    // parse() counts them.
    parser.addPositionalArgument(QStringLiteral("arguments"),
                                 QStringLiteral("The command's arguments."),
                                 QStringLiteral("[arguments...]"));
}

} // namespace

// Order matters: syntax first, then help and version, then the command with its operands, and the
// host after the option checks. An unknown option is therefore an error even next to --help.
Invocation Invocation::parse(const QStringList &arguments, const QString &environmentHost)
{
    const Options options;
    QCommandLineParser parser;
    describe(parser, options);
    // parse() reports failure to the caller, where process() would print the message and end the
    // program itself.
    if (!parser.parse(arguments))
        throw UsageError(parser.errorText());

    Invocation invocation;
    if (parser.isSet(QStringLiteral("help"))) {
        invocation.command = Command::Help;
        invocation.text = parser.helpText();
        return invocation;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        invocation.command = Command::Version;
        invocation.text = QStringLiteral("lumatra-fs " LUMATRA_FS_VERSION);
        return invocation;
    }

    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        throw UsageError(QStringLiteral("a command is required (see --help)"));
    const QString name = positional.takeFirst();
    // delete and exists keep this 1; upload and download raise it to 2.
    int operandCount = 1;
    if (name == QLatin1String("upload")) {
        invocation.command = Command::Upload;
        operandCount = 2;
    } else if (name == QLatin1String("download")) {
        invocation.command = Command::Download;
        operandCount = 2;
    } else if (name == QLatin1String("delete")) {
        invocation.command = Command::Delete;
    } else if (name == QLatin1String("exists")) {
        invocation.command = Command::Exists;
    } else {
        throw UsageError(QStringLiteral("unknown command \"%1\" (see --help)").arg(name));
    }
    // The command name is already taken off, so "upload a.txt" leaves 1 operand where 2 are needed
    // and is refused.
    if (positional.size() != operandCount)
        throw UsageError(QStringLiteral("%1 takes %2 argument(s), %3 given (see --help)")
                             .arg(name)
                             .arg(operandCount)
                             .arg(positional.size()));
    invocation.operands = positional;

    // Looks at what was typed, not at values: the default of 10 does not make "delete /a" fail
    // here.
    const bool uploadOptions = parser.isSet(options.override) || parser.isSet(options.concurrent);
    if (uploadOptions && invocation.command != Command::Upload)
        throw UsageError(QStringLiteral("--override and --concurrent belong to upload"));
    if (parser.isSet(options.continuePartial) && invocation.command != Command::Download)
        throw UsageError(QStringLiteral("--continue belongs to download"));
    invocation.override = parser.isSet(options.override);
    invocation.continuePartial = parser.isSet(options.continuePartial);
    // Tells a real 0, which is accepted, from text that is no number, such as "4x", for which
    // toInt() also returns 0. A value of -1 converts but is refused by the range test.
    bool number = false;
    invocation.concurrent = parser.value(options.concurrent).toInt(&number);
    if (!number || invocation.concurrent < 0)
        throw UsageError(QStringLiteral("--concurrent takes a whole number of 0 or more"));

    // A --host that is given wins even when empty, so it ends in the error below rather than
    // falling back to the environment. Trimming serves the test only; the host is stored as typed.
    invocation.host = parser.isSet(options.host) ? parser.value(options.host) : environmentHost;
    if (invocation.host.trimmed().isEmpty())
        throw UsageError(
            QStringLiteral("the server's address is required (--host or LUMATRA_FS_HOST)"));
    // The user name and certificate file are optional, and stay empty when not given.
    invocation.user = parser.value(options.user);
    invocation.insecure = parser.isSet(options.insecure);
    invocation.certFile = parser.value(options.cert);
    return invocation;
}
