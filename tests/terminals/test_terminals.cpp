// Finding terminals in fake Wine prefixes and writing the signal, and the status file beside it, to
// chosen folders, all under the suite's temporary home.
#include "settings/config.h"
#include "support/stdout_capture.h"
#include "support/test_home.h"
#include "terminals/native_path.h"
#include "terminals/signal_destinations.h"
#include "terminals/signal_write.h"
#include "terminals/status_file.h"
#include "terminals/terminal_search.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QByteArray kRoaming = "/AppData/Roaming/MetaQuotes/Terminal/Common";
const QByteArray kOldRoaming = "/Application Data/MetaQuotes/Terminal/Common";

// Table entries are text; "%E9" and the like stand for single bytes that are not UTF-8.
QByteArray bytes(const QString& text) {
    return QByteArray::fromPercentEncoding(text.toUtf8());
}

void makeFolder(const QByteArray& path) {
    for (qsizetype slash = path.indexOf('/', 1); slash != -1; slash = path.indexOf('/', slash + 1))
        ::mkdir(path.left(slash).constData(), 0755);
    ::mkdir(path.constData(), 0755);
    struct stat info {};
    QVERIFY2(::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode), path.constData());
}

void makeFile(const QByteArray& path, const QByteArray& content) {
    makeFolder(path.left(path.lastIndexOf('/')));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY2(fd >= 0, path.constData());
    QCOMPARE(::write(fd, content.constData(), size_t(content.size())), content.size());
    ::close(fd);
}

QByteArray readFile(const QByteArray& path) {
    QFile file(QString::fromUtf8(path)); // only called with UTF-8 names
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QByteArray readNative(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_RDONLY);
    if (fd < 0)
        return "<missing>";
    char buffer[16];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return QByteArray(buffer, n < 0 ? 0 : n);
}

// Why text is not a whole status file, as a program in the terminal would read it; empty when it
// is: five lines in their order, each with its line break and a value its key can have, the two
// times telling the same moment.
QString statusProblem(const QByteArray& text) {
    static const QRegularExpression whole(
        uR"(^word=(|BUY|SELL|HOLD)\n)"
        uR"(updated_utc=(|\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)\n)"
        uR"(updated_unix_ms=(|\d+)\n)"
        uR"(http=(\d+)\n)"
        uR"(state=(running|no-reply|capture-failed|refused|stopped)\n)"
        uR"(reply_unix_ms=(|\d+)\n)"
        uR"(seq=([1-9]\d*)\n\z)"_s);
    const QRegularExpressionMatch match = whole.match(QString::fromLatin1(text));
    if (!match.hasMatch())
        return u"not seven whole lines: "_s + QString::fromLatin1(text.toPercentEncoding("="));
    const QString utc = match.captured(2);
    const QString ms = match.captured(3);
    if (utc.isEmpty() != ms.isEmpty() ||
        (!ms.isEmpty() &&
         QDateTime::fromString(utc, Qt::ISODateWithMs).toMSecsSinceEpoch() != ms.toLongLong()))
        return u"the times disagree: "_s + utc + u" "_s + ms;
    return QString();
}

// The text of status as the writer numbers it, the seq-th write.
QByteArray numbered(RunStatus status, quint64 seq) {
    status.seq = seq;
    return statusFileText(status);
}

// The whole file in one read, as a reader in the terminal takes a file this small.
QByteArray readAtOnce(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_RDONLY);
    if (fd < 0)
        return "<missing>";
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return QByteArray(buffer, n < 0 ? 0 : n);
}

// A fresh fake home below the suite's temporary one.
struct FakeHome {
    QTemporaryDir dir{QDir::homePath() + u"/home-XXXXXX"_s};
    QByteArray path() const { return QFile::encodeName(dir.path()); }
    QByteArray operator/(const QByteArray& relative) const { return path() + '/' + relative; }
};

} // namespace

class TestTerminals : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each entry of "layout" is a folder to make, "link=target" a symbolic link (target relative
    // to the fake home, or absolute) or "file:path" a plain file.
    void searchFindsExistingCommonFolders_data() {
        QTest::addColumn<QStringList>("layout");
        QTest::addColumn<QString>("winePrefix"); // relative to the fake home
        QTest::addColumn<QStringList>("expected");

        const QString wine = u".wine/drive_c/users/"_s;
        const QString roaming = QString::fromUtf8(kRoaming);
        const QString old = QString::fromUtf8(kOldRoaming);

        QTest::newRow("nothing installed") << QStringList() << QString() << QStringList();
        QTest::newRow("~/.wine") << QStringList{wine + u"alice"_s + roaming} << QString()
                                 << QStringList{wine + u"alice"_s + roaming};
        QTest::newRow("~/.mt5, older roaming layout")
            << QStringList{u".mt5/drive_c/users/bob"_s + old} << QString()
            << QStringList{u".mt5/drive_c/users/bob"_s + old};
        QTest::newRow("two users and both layouts in one prefix")
            << QStringList{wine + u"bob"_s + roaming, wine + u"alice"_s + roaming,
                           wine + u"alice"_s + old}
            << QString()
            << QStringList{wine + u"alice"_s + roaming, wine + u"alice"_s + old,
                           wine + u"bob"_s + roaming};
        QTest::newRow("Bottles, Lutris and PlayOnLinux")
            << QStringList{u".PlayOnLinux/wineprefix/MT5/drive_c/users/u"_s + roaming,
                           u"Games/metatrader-5/drive_c/users/u"_s + roaming,
                           u".local/share/bottles/bottles/Trading/drive_c/users/u"_s + roaming,
                           u".local/share/bottles/bottles/Empty/drive_c/users/u"_s}
            << QString()
            << QStringList{u".local/share/bottles/bottles/Trading/drive_c/users/u"_s + roaming,
                           u"Games/metatrader-5/drive_c/users/u"_s + roaming,
                           u".PlayOnLinux/wineprefix/MT5/drive_c/users/u"_s + roaming};
        QTest::newRow("missing folders: no Common, Common a file, prefix without users")
            << QStringList{wine + u"alice/AppData/Roaming/MetaQuotes/Terminal"_s,
                           u"file:"_s + wine + u"bob"_s + roaming, u".mt5/drive_c"_s}
            << QString() << QStringList();
        QTest::newRow("$WINEPREFIX elsewhere comes first")
            << QStringList{u"trading/prefix/drive_c/users/u"_s + roaming, wine + u"u"_s + roaming}
            << u"trading/prefix"_s
            << QStringList{u"trading/prefix/drive_c/users/u"_s + roaming, wine + u"u"_s + roaming};
        QTest::newRow("$WINEPREFIX naming ~/.wine counts once")
            << QStringList{wine + u"u"_s + roaming} << u".wine"_s
            << QStringList{wine + u"u"_s + roaming};
        QTest::newRow("a symlinked prefix counts once, as first found")
            << QStringList{u"Games/mt5/drive_c/users/u"_s + roaming, u".mt5=Games/mt5"_s}
            << QString() << QStringList{u".mt5/drive_c/users/u"_s + roaming};
        QTest::newRow("broken links are passed over")
            << QStringList{u".wine=nowhere"_s, u"Games/gone=nowhere"_s,
                           u".mt5/drive_c/users/ghost=nowhere"_s,
                           u".local/share/bottles/bottles/b/drive_c/users/u"_s + roaming}
            << QString()
            << QStringList{u".local/share/bottles/bottles/b/drive_c/users/u"_s + roaming};
        QTest::newRow("a user name that is not UTF-8")
            << QStringList{wine + u"Jos%E9"_s + roaming} << QString()
            << QStringList{wine + u"Jos%E9"_s + roaming};
    }

    void searchFindsExistingCommonFolders() {
        QFETCH(QStringList, layout);
        QFETCH(QString, winePrefix);
        QFETCH(QStringList, expected);
        FakeHome home;
        for (const QString& entry : layout) {
            if (entry.startsWith(u"file:"_s)) {
                makeFile(home / bytes(entry.mid(5)), "not a folder");
            } else if (entry.contains(u'=')) {
                const QByteArray link = home / bytes(entry.section(u'=', 0, 0));
                QByteArray target = bytes(entry.section(u'=', 1));
                if (!target.startsWith('/'))
                    target = home / target;
                makeFolder(link.left(link.lastIndexOf('/')));
                QCOMPARE(::symlink(target.constData(), link.constData()), 0);
            } else {
                makeFolder(home / bytes(entry));
            }
        }

        const TerminalSearch found = searchTerminals(
            home.path(), winePrefix.isEmpty() ? QByteArray() : home / bytes(winePrefix));
        QList<QByteArray> want;
        for (const QString& folder : expected)
            want.append(home / bytes(folder));
        QCOMPARE(found.commonFolders, want);
        QVERIFY(!found.cutShort);
    }

    // A prefix with more users than the search reads, and more terminals than it lists: the
    // search stops at its bounds, says so and keeps what it found.
    void searchStopsAtItsBounds() {
        FakeHome home;
        for (int i = 0; i < TerminalSearch::kMaxEntries + 100; ++i)
            makeFolder(home / ".wine/drive_c/users/u" + QByteArray::number(i));
        makeFolder(home / ".mt5/drive_c/users/u" + kRoaming);
        TerminalSearch found = searchTerminals(home.path(), {});
        QVERIFY(found.cutShort);
        QCOMPARE(found.commonFolders, QList<QByteArray>{home / ".mt5/drive_c/users/u" + kRoaming});

        for (int i = 0; i < TerminalSearch::kMaxFound + 5; ++i)
            makeFolder(home / "Games/p" + QByteArray::number(i) + "/drive_c/users/u" + kRoaming);
        found = searchTerminals(home.path(), {});
        QVERIFY(found.cutShort);
        QCOMPARE(found.commonFolders.size(), TerminalSearch::kMaxFound);
    }

    void displayPathShowsHomeAndUndecodableBytes_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("shown");
        QTest::newRow("under home") << QByteArray("/h/u/.wine/x") << u"~/.wine/x"_s;
        QTest::newRow("home itself") << QByteArray("/h/u") << u"~"_s;
        QTest::newRow("a sibling of home") << QByteArray("/h/user2/x") << u"/h/user2/x"_s;
        QTest::newRow("UTF-8") << QByteArray("/h/u/\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd")
                               << u"~/\u0418\u0432\u0430\u043d"_s;
        QTest::newRow("not UTF-8") << QByteArray("/opt/Jos\xe9") << u"/opt/Jos\uFFFD"_s;
    }

    void displayPathShowsHomeAndUndecodableBytes() {
        QFETCH(QByteArray, path);
        QFETCH(QString, shown);
        QCOMPARE(displayPath(path, "/h/u"), shown);
    }

    // Three chosen terminals, one of them blocked: the other two and the program's own file get
    // the word, the blocked one is named in the failure text and on the console once; when the
    // way is clear again, the next write says so once and the failure text is gone.
    void blockedFolderFailsAloneAndRecovers_data() {
        QTest::addColumn<QString>("blocker");
        QTest::addColumn<QString>("reason");
        QTest::newRow("Files is a file") << u"file"_s << u"Not a directory"_s;
        QTest::newRow("terminal removed while running")
            << u"removed"_s << u"No such file or directory"_s;
        QTest::newRow("full disk") << u"full"_s << u"No space left on device"_s;
        QTest::newRow("a folder where the file goes") << u"folder"_s << u"Is a directory"_s;
        QTest::newRow("Files not writable") << u"readonly"_s << u"Permission denied"_s;
    }

    void blockedFolderFailsAloneAndRecovers() {
        QFETCH(QString, blocker);
        QFETCH(QString, reason);
        if (blocker == u"readonly"_s && ::geteuid() == 0)
            QSKIP("permission bits do not stop root");
        FakeHome home;
        const QList<QByteArray> chosen = {home / ".wine/drive_c/users/a" + kRoaming,
                                          home / "Games/b/drive_c/users/b" + kRoaming,
                                          home / ".mt5/drive_c/users/c" + kRoaming};
        for (const QByteArray& folder : chosen)
            makeFolder(folder);
        const QByteArray own = home / "Library/Common/Files/sovra_signal.txt";
        const QByteArray blocked = chosen[1];
        const QByteArray files = blocked + "/Files";
        const QByteArray file = signalFileIn(blocked);
        if (blocker == u"file"_s) {
            makeFile(files, "not a folder");
        } else if (blocker == u"removed"_s) {
            QVERIFY(QDir(QString::fromUtf8(home / "Games/b")).removeRecursively());
        } else if (blocker == u"full"_s) {
            makeFolder(files);
            QCOMPARE(::symlink("/dev/full", file.constData()), 0);
        } else if (blocker == u"folder"_s) {
            makeFolder(file);
        } else {
            makeFolder(files);
            QCOMPARE(::chmod(files.constData(), 0555), 0);
        }

        SignalDestinations destinations(own);
        StdoutCapture console;
        for (const QByteArray& word : {QByteArray("BUY"), QByteArray("SELL")}) {
            QCoro::waitFor(destinations.write(word, chosen));
            QCOMPARE(readFile(own), word);
            QCOMPARE(readFile(signalFileIn(chosen[0])), word);
            QCOMPARE(readFile(signalFileIn(chosen[2])), word);
        }
        const QString folder = displayPath(files);
        QCOMPARE(destinations.failureText(), u"Signal not written (%1): %2"_s.arg(reason, folder));
        QCOMPARE(destinations.failures().keys(), QList<QByteArray>{file});
        QCOMPARE(
            console.lines(),
            QList<QByteArray>{u"Signal file not written in %1: %2"_s.arg(folder, reason).toUtf8()});
        if (blocker == u"removed"_s) // a removed terminal is not brought back by the writes
            QVERIFY(!QFileInfo::exists(QString::fromUtf8(home / "Games/b")));

        if (blocker == u"file"_s || blocker == u"full"_s)
            QCOMPARE(::unlink((blocker == u"file"_s ? files : file).constData()), 0);
        else if (blocker == u"removed"_s)
            makeFolder(blocked);
        else if (blocker == u"folder"_s)
            QCOMPARE(::rmdir(file.constData()), 0);
        else
            QCOMPARE(::chmod(files.constData(), 0755), 0);
        QSignalSpy changed(&destinations, &SignalDestinations::failureTextChanged);
        QCoro::waitFor(destinations.write("HOLD", chosen));
        QCoro::waitFor(destinations.write("HOLD", chosen));
        for (const QByteArray& folder : chosen)
            QCOMPARE(readFile(signalFileIn(folder)), QByteArray("HOLD"));
        QCOMPARE(destinations.failureText(), QString());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(console.lines().size(), 2);
        QCOMPARE(console.lines().last(), u"Signal file written again in %1"_s.arg(folder).toUtf8());
    }

    // The word the file already holds is written over with the same bytes: a reader polling the
    // file all the while finds that word every time, never an empty file, and the file's time
    // moves on with every write.
    void rewritingTheHeldWordShowsNothingElse() {
        FakeHome home;
        const QByteArray file = home / "own/Files/sovra_signal.txt";
        QCOMPARE(writeSignalFile(file, "HOLD", FolderCreation::WholeChain), QString());
        const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, file.constData(), past, 0), 0);

        std::atomic<bool> writing = true;
        std::atomic<int> reads = 0;
        std::atomic<int> others = 0;
        std::thread reader([&] {
            while (writing || reads == 0) {
                if (readNative(file) != "HOLD")
                    ++others;
                ++reads;
            }
        });
        QString failure;
        for (int i = 0; i < 2000 && failure.isEmpty(); ++i)
            failure = writeSignalFile(file, "HOLD", FolderCreation::WholeChain);
        writing = false;
        reader.join();
        QCOMPARE(failure, QString());
        QCOMPARE(others.load(), 0);
        struct stat info {};
        QCOMPARE(::stat(file.constData(), &info), 0);
        QVERIFY(info.st_mtim.tv_sec > past[1].tv_sec);
    }

    // Anything else in the file, even the word with more after it, gives way to exactly the word.
    void aFileHoldingAnythingElseGetsExactlyTheWord_data() {
        QTest::addColumn<QByteArray>("held");
        QTest::newRow("another word") << QByteArray("SELL");
        QTest::newRow("a shorter word") << QByteArray("BUY");
        QTest::newRow("the word and a line break") << QByteArray("HOLD\n");
        QTest::newRow("a longer word it begins") << QByteArray("HOLDING");
        QTest::newRow("nothing") << QByteArray();
    }

    void aFileHoldingAnythingElseGetsExactlyTheWord() {
        QFETCH(QByteArray, held);
        FakeHome home;
        const QByteArray file = home / "own/Files/sovra_signal.txt";
        makeFile(file, held);
        QCOMPARE(writeSignalFile(file, "HOLD", FolderCreation::LastOnly), QString());
        QCOMPARE(readNative(file), QByteArray("HOLD"));
    }

    // Several failing folders make one line; a folder no longer chosen is forgotten.
    void severalFailuresMakeOneLine() {
        FakeHome home;
        const QList<QByteArray> chosen = {home / "gone-a", home / "gone-b"};
        SignalDestinations destinations(home / "own/Files/sovra_signal.txt");
        QCoro::waitFor(destinations.write("BUY", chosen));
        QCOMPARE(destinations.failureText(),
                 u"Signal not written to 2 folders (No such file or directory): %1, \u2026"_s.arg(
                     displayPath(home / "gone-a/Files")));
        QCoro::waitFor(destinations.write("BUY", {}));
        QCOMPARE(destinations.failureText(), QString());
        QCOMPARE(readFile(home / "own/Files/sovra_signal.txt"), QByteArray("BUY"));
    }

    // A terminal whose user folder is not UTF-8 gets the word under its own bytes.
    void undecodableFolderIsWritten() {
        FakeHome home;
        const QByteArray folder = home / ".wine/drive_c/users/Jos\xe9" + kRoaming;
        makeFolder(folder);
        SignalDestinations destinations(home / "own/Files/sovra_signal.txt");
        QCoro::waitFor(destinations.write("SELL", {folder}));
        QCOMPARE(destinations.failureText(), QString());
        QCOMPARE(readNative(signalFileIn(folder)), QByteArray("SELL"));
    }

    void statusFileText_data() {
        QTest::addColumn<QByteArray>("word");
        QTest::addColumn<qint64>("updatedUnixMs"); // -1: none
        QTest::addColumn<qint64>("replyUnixMs");   // -1: no reply yet
        QTest::addColumn<qint64>("http");
        QTest::addColumn<QByteArray>("state");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("after a reply")
            << "BUY"_ba << Q_INT64_C(1798725780123) << Q_INT64_C(1798725780123) << Q_INT64_C(200)
            << "running"_ba
            << "word=BUY\nupdated_utc=2026-12-31T14:03:00.123Z\nupdated_unix_ms=1798725780123\n"
               "http=200\nstate=running\nreply_unix_ms=1798725780123\nseq=7\n"_ba;
        QTest::newRow("before any reply")
            << QByteArray() << Q_INT64_C(-1) << Q_INT64_C(-1) << Q_INT64_C(0) << "running"_ba
            << "word=\nupdated_utc=\nupdated_unix_ms=\nhttp=0\nstate=running\nreply_unix_ms=\n"
               "seq=7\n"_ba;
        // The HOLD a refused reply leaves in the signal file was named by no accepted reply.
        QTest::newRow("a refused upload")
            << "HOLD"_ba << Q_INT64_C(-1) << Q_INT64_C(1798725781000) << Q_INT64_C(401)
            << "refused"_ba
            << "word=HOLD\nupdated_utc=\nupdated_unix_ms=\nhttp=401\nstate=refused\n"
               "reply_unix_ms=1798725781000\nseq=7\n"_ba;
        // WAIT names no word of the file: the word's time stays, the reply's moves.
        QTest::newRow("a WAIT after the word")
            << "SELL"_ba << Q_INT64_C(1798725780123) << Q_INT64_C(1798725785000) << Q_INT64_C(200)
            << "running"_ba
            << "word=SELL\nupdated_utc=2026-12-31T14:03:00.123Z\nupdated_unix_ms=1798725780123\n"
               "http=200\nstate=running\nreply_unix_ms=1798725785000\nseq=7\n"_ba;
        QTest::newRow("stopped, a reply at the epoch")
            << "HOLD"_ba << Q_INT64_C(0) << Q_INT64_C(0) << Q_INT64_C(200) << "stopped"_ba
            << "word=HOLD\nupdated_utc=1970-01-01T00:00:00.000Z\nupdated_unix_ms=0\nhttp=200\n"
               "state=stopped\nreply_unix_ms=0\nseq=7\n"_ba;
        QTest::newRow("capture failed, a leap day")
            << "BUY"_ba << Q_INT64_C(1709164800999) << Q_INT64_C(1709164800999) << Q_INT64_C(200)
            << "capture-failed"_ba
            << "word=BUY\nupdated_utc=2024-02-29T00:00:00.999Z\nupdated_unix_ms=1709164800999\n"
               "http=200\nstate=capture-failed\nreply_unix_ms=1709164800999\nseq=7\n"_ba;
    }

    // What a program in the terminal reads, byte for byte, in UTC whatever the machine's zone.
    void statusFileText() {
        QFETCH(QByteArray, word);
        QFETCH(qint64, updatedUnixMs);
        QFETCH(qint64, replyUnixMs);
        QFETCH(qint64, http);
        QFETCH(QByteArray, state);
        QFETCH(QByteArray, text);
        RunStatus status{word, std::nullopt, std::nullopt, http, state, 7};
        if (updatedUnixMs >= 0)
            status.updatedUnixMs = updatedUnixMs;
        if (replyUnixMs >= 0)
            status.replyUnixMs = replyUnixMs;
        QCOMPARE(::statusFileText(status), text);
        QCOMPARE(statusProblem(text), QString());
        QCOMPARE(statusFileSeq(text), quint64(7));
    }

    // Beside the program's own signal file and the signal file of every chosen terminal, with the
    // signal's folder rules: the own chain is made, a chosen terminal only gets its Files folder.
    void statusGoesBesideEverySignalFile() {
        FakeHome home;
        const QList<QByteArray> chosen = {home / ".wine/drive_c/users/a" + kRoaming,
                                          home / ".mt5/drive_c/users/b" + kOldRoaming};
        for (const QByteArray& folder : chosen)
            makeFolder(folder);
        const QByteArray own = home / "Library/Common/Files/sovra_signal.txt";
        const QByteArray ownStatus = home / "Library/Common/Files/sovra_status.txt";
        SignalDestinations destinations(own);
        QCOMPARE(destinations.lastWord(), QByteArray());

        // Before any signal, as at Start: the status makes the folders the signal would.
        const RunStatus starting{QByteArray(), std::nullopt, std::nullopt, 0, "running"};
        QCoro::waitFor(destinations.writeStatus(starting, chosen));
        QCOMPARE(readFile(ownStatus), numbered(starting, 1));
        for (const QByteArray& folder : chosen)
            QCOMPARE(readFile(folder + "/Files/sovra_status.txt"), numbered(starting, 1));

        QCoro::waitFor(destinations.write("SELL", chosen));
        QCOMPARE(destinations.lastWord(), QByteArray("SELL"));
        const RunStatus replied{"SELL", Q_INT64_C(1798725780123), Q_INT64_C(1798725780123), 200,
                                "running"};
        QCoro::waitFor(destinations.writeStatus(replied, chosen + chosen)); // each folder once
        QCOMPARE(readFile(ownStatus), numbered(replied, 2));
        for (const QByteArray& folder : chosen) {
            QCOMPARE(readFile(folder + "/Files/sovra_status.txt"), numbered(replied, 2));
            QCOMPARE(readFile(signalFileIn(folder)), QByteArray("SELL"));
        }
        QCOMPARE(destinations.failureText(), QString());

        // A terminal that is gone is not made again for its status.
        QVERIFY(QDir(QString::fromUtf8(home / ".mt5")).removeRecursively());
        QCoro::waitFor(destinations.writeStatus(replied, chosen));
        QVERIFY(!QFileInfo::exists(QString::fromUtf8(home / ".mt5")));
        QCOMPARE(destinations.statusFailures().keys(),
                 QList<QByteArray>{chosen[1] + "/Files/sovra_status.txt"});
    }

    // A word handed over without waiting (as a reply's is) is written like any other: with the
    // status write that follows it, in one trip, on its own when none follows, before a newer word,
    // or when the destinations go; its outcome (a failing folder) is published as a write's is.
    void aWordWrittenSoonIsWrittenAndPublished_data() {
        QTest::addColumn<QString>("then");
        QTest::newRow("with the status write") << u"status"_s;
        QTest::newRow("alone") << u"alone"_s;
        QTest::newRow("before a newer word") << u"newer"_s;
        QTest::newRow("as the destinations go") << u"gone"_s;
    }

    void aWordWrittenSoonIsWrittenAndPublished() {
        QFETCH(QString, then);
        FakeHome home;
        const QList<QByteArray> chosen = {home / ".wine/drive_c/users/a" + kRoaming,
                                          home / "Games/b/drive_c/users/b" + kRoaming};
        makeFolder(chosen[0]);
        makeFile(chosen[1] + "/Files", "not a folder");
        const QByteArray own = home / "own/Files/sovra_signal.txt";
        const QString blocked = displayPath(chosen[1] + "/Files");
        StdoutCapture console;
        auto destinations = std::make_unique<SignalDestinations>(own);
        QSignalSpy written(destinations.get(), &SignalDestinations::wordWritten);
        destinations->writeSoon("SELL", chosen);
        QCOMPARE(destinations->lastWord(), QByteArray("SELL"));
        QByteArray last = "SELL";
        if (then == u"status"_s) {
            const RunStatus status{"SELL", std::nullopt, std::nullopt, 200, "running"};
            QCoro::waitFor(destinations->writeStatus(status, chosen));
            QCOMPARE(written.count(), 1);
            QCOMPARE(readFile(own), QByteArray("SELL"));
            QCOMPARE(readFile(chosen[0] + "/Files/sovra_status.txt"), numbered(status, 1));
        } else if (then == u"newer"_s) {
            destinations->writeSoon("BUY", chosen);
            QTRY_COMPARE(written.count(), 2); // each word, in its order
            last = "BUY";
        } else if (then == u"gone"_s) {
            destinations.reset();
            QVERIFY(SignalDestinations::finishWrites(5000));
            QCOMPARE(readFile(own), QByteArray("SELL"));
            return;
        }
        QTRY_COMPARE(written.count(), then == u"newer"_s ? 2 : 1);
        QCOMPARE(readFile(own), last);
        QCOMPARE(readFile(signalFileIn(chosen[0])), last);
        QCOMPARE(destinations->writtenFiles(), (QList<QByteArray>{own, signalFileIn(chosen[0])}));
        QCOMPARE(destinations->failureText(),
                 u"Signal not written (Not a directory): %1"_s.arg(blocked));
        QList<QByteArray> told{
            u"Signal file not written in %1: Not a directory"_s.arg(blocked).toUtf8()};
        if (then == u"status"_s) // the status beside it fails too, and is said after the signal
            told.append(u"Status file not written in %1: Not a directory"_s.arg(blocked).toUtf8());
        QCOMPARE(console.lines(), told);
    }

    // A status file that cannot be written is said so like the signal's, once on the console and
    // in the panel's line, below a failing signal; the other folders go on being written, and the
    // next write that works says so once.
    void statusFailureIsReportedLikeTheSignals() {
        FakeHome home;
        const QList<QByteArray> chosen = {home / ".wine/drive_c/users/a" + kRoaming,
                                          home / "Games/b/drive_c/users/b" + kRoaming};
        for (const QByteArray& folder : chosen)
            makeFolder(folder);
        const QByteArray blocked = chosen[1] + "/Files/sovra_status.txt";
        makeFolder(blocked); // a folder where the file goes
        const QString folder = displayPath(chosen[1] + "/Files");
        SignalDestinations destinations(home / "own/Files/sovra_signal.txt");
        StdoutCapture console;
        const RunStatus status{"BUY", Q_INT64_C(1798725780123), Q_INT64_C(1798725780123), 200,
                               "running"};

        QCoro::waitFor(destinations.write("BUY", chosen));
        QCoro::waitFor(destinations.writeStatus(status, chosen));
        QCoro::waitFor(destinations.writeStatus(status, chosen));
        QCOMPARE(readFile(chosen[0] + "/Files/sovra_status.txt"), numbered(status, 2));
        QCOMPARE(readFile(signalFileIn(chosen[1])), QByteArray("BUY"));
        QCOMPARE(destinations.failureText(),
                 u"Status file not written (Is a directory): %1"_s.arg(folder));
        QCOMPARE(destinations.statusFailures().keys(), QList<QByteArray>{blocked});
        QVERIFY(destinations.failures().isEmpty());
        QCOMPARE(console.lines(),
                 QList<QByteArray>{
                     u"Status file not written in %1: Is a directory"_s.arg(folder).toUtf8()});

        // The signal failing as well comes first.
        QCOMPARE(::unlink(signalFileIn(chosen[1]).constData()), 0);
        makeFolder(signalFileIn(chosen[1]));
        QCoro::waitFor(destinations.write("SELL", chosen));
        QCOMPARE(destinations.failureText(),
                 u"Signal not written (Is a directory): %1"_s.arg(folder));
        QCOMPARE(::rmdir(signalFileIn(chosen[1]).constData()), 0);
        QCoro::waitFor(destinations.write("SELL", chosen));
        QCOMPARE(destinations.failureText(),
                 u"Status file not written (Is a directory): %1"_s.arg(folder));

        QCOMPARE(::rmdir(blocked.constData()), 0);
        QCoro::waitFor(destinations.writeStatus(status, chosen));
        QCOMPARE(readFile(blocked), numbered(status, 3));
        QCOMPARE(destinations.failureText(), QString());
        QCOMPARE(console.lines().last(), u"Status file written again in %1"_s.arg(folder).toUtf8());
    }

    // A reader polling the status file while thousands of rewrites of every length go by finds
    // seven whole lines each time, never an empty file, a line cut in half, a line missing or two
    // versions mixed, and a seq that only grows. Here in a chosen terminal's folder.
    void readerNeverSeesAStatusCutShort() {
        FakeHome home;
        const QByteArray common = home / ".wine/drive_c/users/a" + kRoaming;
        makeFolder(common);
        const QByteArray file = common + "/Files/sovra_status.txt";
        SignalDestinations destinations(home / "own/Files/sovra_signal.txt");
        const QList<QByteArray> words = {QByteArray(), "BUY", "SELL", "HOLD"};
        const QList<QByteArray> states = {"running", "no-reply", "capture-failed", "refused",
                                          "stopped"};
        const QList<qint64> statuses = {0, 200, 401, 500, 1000};
        const auto statusNumber = [&](int i) {
            RunStatus status{words[i % 4], std::nullopt, std::nullopt, statuses[i % 5],
                             states[i / 4 % 5]};
            if (i % 7 != 0)
                status.updatedUnixMs = Q_INT64_C(1798725780000) + i * 997;
            if (i % 3 != 0)
                status.replyUnixMs = Q_INT64_C(1798725780000) + i * 1001;
            return status;
        };
        QCoro::waitFor(destinations.writeStatus(statusNumber(1), {common}));

        std::atomic<bool> writing = true;
        std::atomic<int> reads = 0;
        QStringList problems; // only the reader touches it until it is joined
        std::thread reader([&] {
            quint64 lastSeq = 0;
            while (writing || reads == 0) {
                const QByteArray text = readAtOnce(file);
                if (const QString problem = statusProblem(text); !problem.isEmpty())
                    problems << problem;
                else if (const quint64 seq = statusFileSeq(text); seq < lastSeq)
                    problems << u"seq went back from %1 to %2"_s.arg(lastSeq).arg(seq);
                else
                    lastSeq = seq;
                ++reads;
            }
        });
        constexpr int kRewrites = 5000;
        for (int i = 0; i < kRewrites; ++i)
            destinations.writeStatus(statusNumber(i), {common}); // queued one after the other
        QCoro::waitFor(destinations.writeStatus(statusNumber(kRewrites), {common}));
        writing = false;
        reader.join();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.mid(0, 5).join(u'\n')));
        QVERIFY(reads > 0);
        qInfo("%d reads", reads.load());
        QCOMPARE(readAtOnce(file), numbered(statusNumber(kRewrites), kRewrites + 2));
        QCOMPARE(destinations.failureText(), QString());
        // No temporary file is left beside it.
        QCOMPARE(QDir(QString::fromUtf8(common + "/Files")).entryList(QDir::Files | QDir::Hidden),
                 QStringList{u"sovra_status.txt"_s});
    }

    // A new run numbers on from the seq the last one left, so a reader that drops repeats by seq
    // never takes a restarted relay's lines for old ones.
    void seqGoesOnAcrossRuns() {
        FakeHome home;
        const QByteArray own = home / "own/Files/sovra_signal.txt";
        const RunStatus status{"BUY", std::nullopt, std::nullopt, 200, "running"};
        {
            SignalDestinations first(own);
            for (int i = 0; i < 3; ++i)
                QCoro::waitFor(first.writeStatus(status, {}));
        }
        SignalDestinations second(own);
        QCoro::waitFor(second.writeStatus(status, {}));
        QCOMPARE(statusFileSeq(readFile(home / "own/Files/sovra_status.txt")), quint64(4));
    }
};

SOVRA_TEST_MAIN(QCoreApplication, TestTerminals)
#include "test_terminals.moc"
