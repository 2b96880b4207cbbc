// sovra-local-server: the local analysis server on its own, for trying the program against
// without the real service. See --help.

#include "local_analysis_server.h"
#include "request_log.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

// The help text and the --api-key-file description spell this name out themselves, so a rename has
// to be made there too.
constexpr char kApiKeyVariable[] = "SOVRA_LOCAL_SERVER_API_KEY";

// The raw string ends at the first closing parenthesis followed directly by a double quote, so
// that pair can't appear inside the text without a custom delimiter.
const QString kDescription =
    uR"(A local analysis server on 127.0.0.1 for trying SOVRA Capture without the real service.
Set the program's server URL to the address printed at start ("listening on http://127.0.0.1:PORT/").
Every endpoint is also answered under a path prefix, so a server URL with a path works too.

Exchanges:
  POST /sovra/analyze            multipart/form-data with account_id, platform, client_version,
                                 captured_at_ms and image (a PNG). Answers
                                 {"signal": <next word of the signal cycle>, "rule_name": "local-cycle"}.
  GET /api/registry/pairs        Answers {"pairs": ["EURUSD", ...], "indicators_required": true}.
  POST /api/account/risk_preset  JSON {"account_id": ..., "risk_preset": ...}. Answers
                                 {"calculated_lot_size": 0.01 | 0.05 | 0.1} for conservative,
                                 balanced or aggressive; any other preset gets 400.
Wrong method: 405, unknown path: 404, malformed body: 400 or 415, all with {"error": "..."}.

API key: when one is required (--api-key-file, or the environment variable SOVRA_LOCAL_SERVER_API_KEY),
a request whose X-API-Key header differs gets 401. The key is never taken on the command line, where
other users could see it, and never written to the log.

Each request is logged on standard output: time, method, path, status and body size.)"_s;

// Leaves through std::exit, so local objects of the callers are not destroyed. Because it never
// returns, the read functions below need no return value after a failed check. Code 2 stands for
// bad input; main passes 1 when listening fails.
[[noreturn]] void fail(const QString& message, int exitCode = 2) {
    // The message is an argument, not the format, so a percent sign in what the user typed is
    // printed as it is.
    std::fprintf(stderr, "sovra-local-server: %s\n", qUtf8Printable(message));
    std::exit(exitCode);
}

int readPercent(const QString& text) {
    bool ok = false;
    // toUInt clears ok for empty text, a minus sign or trailing letters, so only the upper bound
    // is left to check.
    const uint percent = text.toUInt(&ok);
    if (!ok || percent > 100)
        fail(u"--faults takes a number from 0 to 100, not \"%1\""_s.arg(text));
    return static_cast<int>(percent);
}

quint16 readPort(const QString& text) {
    bool ok = false;
    // Parsed wider than a port so that the range check sees the real number: 70000 is refused
    // here, while a direct cast to quint16 would turn it into 4464.
    const uint port = text.toUInt(&ok);
    if (!ok || port > 65535)
        fail(u"--port takes a number from 0 to 65535, not \"%1\""_s.arg(text));
    return static_cast<quint16>(port);
}

// Gives back at least one word, since splitting empty text yields a single empty word, which is
// refused. "BUY, SELL" becomes BUY and SELL, and "BUY,,SELL" ends the program. The words keep
// their case and are not compared with a known list.
QStringList readSignals(const QString& text) {
    QStringList words = text.split(u',');
    for (QString& word : words) {
        word = word.trimmed();
        if (word.isEmpty())
            fail(u"--signals takes comma-separated words such as BUY,SELL,HOLD, not \"%1\""_s.arg(
                text));
    }
    return words;
}

// A named file wins and the environment is then not consulted. An unreadable or empty file ends
// the program instead of quietly starting without a required key.
QString readApiKey(const QString& keyFile) {
    if (keyFile.isEmpty())
        return qEnvironmentVariable(kApiKeyVariable).trimmed();
    QFile file(keyFile);
    if (!file.open(QIODevice::ReadOnly))
        fail(u"the API key file %1 cannot be read: %2"_s.arg(keyFile, file.errorString()));
    // Trimming drops the line break that editors put at the end of a file, which would otherwise
    // become part of the key.
    const QString key = QString::fromUtf8(file.readAll()).trimmed();
    if (key.isEmpty())
        fail(u"the API key file %1 is empty"_s.arg(keyFile));
    return key;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"sovra-local-server"_s);

    QCommandLineParser parser;
    parser.setApplicationDescription(kDescription);
    parser.addHelpOption();
    const QCommandLineOption portOption(
        u"port"_s, u"Port to listen on at 127.0.0.1; 0 picks a free one. Default: 8080."_s, u"N"_s,
        u"8080"_s);
    const QCommandLineOption signalsOption(
        u"signals"_s,
        u"Comma-separated signals the analyze exchange answers in turn, over and over. "
        u"Default: BUY,SELL,HOLD."_s,
        u"LIST"_s, u"BUY,SELL,HOLD"_s);
    const QCommandLineOption framesOption(
        u"frames"_s,
        u"Folder that keeps every received chart image as frame-<n>.png; created if missing."_s,
        u"DIR"_s);
    const QCommandLineOption apiKeyFileOption(
        u"api-key-file"_s,
        u"File holding the API key every request must carry in X-API-Key. Without it the key "
        u"comes from SOVRA_LOCAL_SERVER_API_KEY; without either, any key is accepted."_s,
        u"FILE"_s);
    const QCommandLineOption faultsOption(
        u"faults"_s,
        u"Percent of analyze answers that go wrong on purpose, each in a way picked at random: "
        u"closed or reset connections, broken framing, a huge announced length, bodies that are "
        u"no usable reply, slow answers. For trying a client against a broken server. Default: 0."_s,
        u"PERCENT"_s, u"0"_s);
    // The parser has to know the options before process() runs, or it would report them as
    // unknown.
    parser.addOptions({portOption, signalsOption, framesOption, apiKeyFileOption, faultsOption});

    // Handles --help and --help-all, and ends with a message on an unknown option.
    parser.process(app);
    // Catches a list split by the shell: --signals BUY, SELL leaves SELL as a stray argument.
    if (!parser.positionalArguments().isEmpty())
        fail(u"unexpected argument \"%1\"; see --help"_s.arg(parser.positionalArguments().first()));

    // Each reader below ends the program on a bad value, so nothing listens until the whole
    // command line has been accepted.
    LocalServerOptions options;
    const quint16 port = readPort(parser.value(portOption));
    options.signalCycle = readSignals(parser.value(signalsOption));
    options.framesFolder = parser.value(framesOption);
    options.requiredApiKey = readApiKey(parser.value(apiKeyFileOption));
    options.logRequests = true;
    options.keepRequests = false; // nobody reads them back, and the server may run for days
    options.faultPercent = readPercent(parser.value(faultsOption));
    // A fresh seed for each start, so the faults are not tied to one fixed sequence from run to
    // run.
    options.faultSeed = QRandomGenerator::global()->generate();

    LocalAnalysisServer server(options);
    if (!server.listen(port))
        fail(u"cannot listen on 127.0.0.1:%1; the port is in use or not allowed"_s.arg(port), 1);
    // Printed only once listening has succeeded, so a script can wait for this line and take the
    // address from it, which matters with --port 0.
    printLine("listening on " + server.baseUrl().toEncoded());
    return app.exec();
}
