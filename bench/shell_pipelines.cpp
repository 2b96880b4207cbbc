/*
 * Times a grabber piped into curl as a bash script would run it. The grab command runs once alone
 * to check its picture, then a single bash process loops over grab and upload and prints one line
 * per round: the HTTP status and the clock before and after. Those lines are parsed here into
 * milliseconds and summarized.
 */
#include "shell_pipelines.h"

#include "bridge/wire_format.h"

#include <QProcess>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

std::optional<Stats> measureShell(const Stage& stage, QSize size, const QString& label,
                                  const QString& tool, const QString& grabCommand, int runs) {
    for (const QString& program : {tool, u"curl"_s}) {
        if (QStandardPaths::findExecutable(program).isEmpty()) {
            print(u"%1 %2: %3 is not installed; no figures"_s.arg(sizeText(size), label, program));
            return std::nullopt;
        }
    }
    // The values travel in the environment and are expanded inside quotes, so bash does not parse
    // their contents; grabCommand, in contrast, is pasted in as shell code.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"LC_ALL"_s, u"C"_s); // a decimal point in $EPOCHREALTIME
    environment.insert(u"BENCH_URL"_s, stage.analyzeUrl);
    environment.insert(u"BENCH_API_KEY"_s, stage.apiKey);
    environment.insert(u"BENCH_ACCOUNT"_s, QString::fromLatin1(kAccount));
    environment.insert(u"BENCH_VERSION"_s, QString::fromLatin1(wire::kClientVersion));
    environment.insert(u"BENCH_RUNS"_s, QString::number(runs));

    // The picture alone first: it must be the rectangle our grab reads.
    QProcess picture;
    picture.setProcessEnvironment(environment);
    picture.start(u"bash"_s, {u"-c"_s, grabCommand});
    picture.waitForFinished(60000);
    const QByteArray pictureBytes = picture.readAllStandardOutput();
    // An unreadable picture or one of the wrong size is only reported; the timed rounds follow all
    // the same.
    const QImage image = QImage::fromData(pictureBytes, "PNG");
    print(u"%1 %2: the grab alone gives a %3 PNG of %4 bytes%5"_s.arg(
        sizeText(size), label, image.isNull() ? u"unreadable"_s : sizeText(image.size()),
        QString::number(pictureBytes.size()),
        image.size() == size ? QString() : u" (not the expected size)"_s));

    // The loop makes BENCH_RUNS + 1 rounds, the first for warm-up. A start of 12.345678 s becomes
    // 12345678 µs without its point, and 12345 ms without its last three digits. pipefail lets a
    // failing grabber fail the pipeline even when curl ends well.
    QString script = uR"(set -o pipefail
for ((i = 0; i <= BENCH_RUNS; i++)); do
    start=$EPOCHREALTIME
    now=${start/./}
    GRAB | curl -sS -o /dev/null -w '%{http_code} ' \
        -H "X-API-Key: $BENCH_API_KEY" -H "X-Account-Id: $BENCH_ACCOUNT" \
        -F "account_id=$BENCH_ACCOUNT" -F platform=linux -F "client_version=$BENCH_VERSION" \
        -F "captured_at_ms=${now::-3}" -F 'image=@-;filename=chart.png;type=image/png' \
        "$BENCH_URL" || printf 'failed '
    echo "$start $EPOCHREALTIME"
done
)"_s;
    script.replace(u"GRAB"_s, grabCommand);
    QProcess loop;
    loop.setProcessEnvironment(environment);
    loop.start(u"bash"_s, {u"-c"_s, script});
    if (!loop.waitForFinished(300000)) {
        loop.kill();
        loop.waitForFinished();
        print(u"%1 %2: the loop did not end within 5 minutes; figures from the rounds done"_s.arg(
            sizeText(size), label));
    }

    QList<double> ms;
    int failed = 0;
    int round = 0;
    for (const QByteArray& line : loop.readAllStandardOutput().split('\n')) {
        // A full line reads "200 start end", or "000 failed start end" when curl got no answer, so
        // the times are taken from the end. Fewer than three words is the empty last line or a
        // round cut off by the kill.
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() < 3)
            continue;
        if (round++ == 0)
            continue; // the warm-up round
        // With the point removed both clocks are whole microseconds: 12.100000 to 12.145500 is
        // 45500 µs, or 45.5 ms.
        const qint64 startUs = QByteArray(words[words.size() - 2]).replace('.', "").toLongLong();
        const qint64 endUs = QByteArray(words.last()).replace('.', "").toLongLong();
        if (words.first() != "200") {
            ++failed;
            continue;
        }
        ms.append(double(endUs - startUs) / 1e3);
    }
    const std::optional<Stats> stats = summarize(ms);
    QString problem;
    if (failed) {
        const QByteArray errors = loop.readAllStandardError().trimmed();
        problem = u"; %1 rounds not answered 200 (left out)%2"_s.arg(failed).arg(
            errors.isEmpty() ? QString() : u": "_s + QString::fromUtf8(errors.split('\n').last()));
    }
    print(u"%1 %2: %3%4"_s.arg(sizeText(size), label, describe(stats), problem));
    return stats;
}
