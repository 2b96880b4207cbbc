#include "terminals/signal_write.h"

#include "core/chart_name.h"
#include "terminals/native_path.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

using namespace Qt::StringLiterals;

namespace {

// mkdir -p; an existing folder is no error.
int makeFolders(const QByteArray& path) {
    for (qsizetype slash = path.indexOf('/', 1); slash != -1; slash = path.indexOf('/', slash + 1))
        ::mkdir(path.left(slash).constData(), 0777); // failures show in the last step
    if (::mkdir(path.constData(), 0777) == 0 || errno == EEXIST)
        return 0;
    return errno;
}

int makeLastFolder(const QByteArray& path) {
    struct stat info {};
    const QByteArray parent = path.left(path.lastIndexOf('/'));
    if (::stat(parent.constData(), &info) != 0)
        return errno;
    if (!S_ISDIR(info.st_mode))
        return ENOTDIR;
    if (::mkdir(path.constData(), 0777) == 0 || errno == EEXIST)
        return 0;
    return errno;
}

// The file already holds word: its bytes are written over with the same ones, so its time says
// it was written now while a reader never finds it empty or changing. Costs no truncation (which
// frees the file's block and, on ext4, makes the close start writing the data out). False when
// the file holds anything else or any step fails: the full write follows.
bool rewriteSameWord(const QByteArray& path, const QByteArray& word) {
    const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    QByteArray held(word.size() + 1, '\0'); // one byte more: a longer content is another word
    const ssize_t got = ::pread(fd, held.data(), size_t(held.size()), 0);
    bool done = got == word.size() && held.startsWith(word) &&
                ::pwrite(fd, word.constData(), size_t(word.size()), 0) == word.size();
    done = ::close(fd) == 0 && done;
    return done;
}

// The truncating open and the one write, where the folder is there.
QString truncateAndWrite(int fd, const QByteArray& word) {
    const ssize_t written = ::write(fd, word.constData(), size_t(word.size()));
    const int writeError = errno;
    const int closed = ::close(fd);
    const int closeError = errno;
    if (written < 0)
        return systemReason(writeError);
    if (written != word.size())
        return u"only %1 of %2 bytes written"_s.arg(written).arg(word.size());
    if (closed != 0)
        return systemReason(closeError);
    return QString();
}

constexpr int kTruncatingOpen = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;

// Opens path truncated for writing; when that fails, makes the folders first and tries once more.
// The descriptor, or the system's reason as the step that failed tells it.
std::variant<int, QString> openTruncated(const QByteArray& path, FolderCreation creation) {
    if (const int fd = ::open(path.constData(), kTruncatingOpen, 0666); fd >= 0)
        return fd;
    const QByteArray folder = path.left(path.lastIndexOf('/'));
    const int folderError =
        creation == FolderCreation::WholeChain ? makeFolders(folder) : makeLastFolder(folder);
    if (folderError != 0)
        return systemReason(folderError); // the open below would only say it again, vaguer
    const int fd = ::open(path.constData(), kTruncatingOpen, 0666);
    if (fd < 0)
        return systemReason(errno);
    return fd;
}

} // namespace

QByteArray signalFileIn(const QByteArray& commonFolder, const QByteArray& fileName) {
    return joinPath(joinPath(commonFolder, "Files"), fileName);
}

QByteArray chartSignalFileName(const QString& chartName) {
    if (!chartNameProblem(chartName).isEmpty())
        return {};
    return "sovra_signal_" + chartName.toLatin1() + ".txt";
}

QString writeSignalFile(const QByteArray& path, const QByteArray& word, FolderCreation creation) {
    // Usually the folders are there and the word is the one written last time.
    if (rewriteSameWord(path, word))
        return QString();
    std::variant<int, QString> opened = openTruncated(path, creation);
    if (const auto* reason = std::get_if<QString>(&opened))
        return *reason;
    return truncateAndWrite(std::get<int>(opened), word);
}

QString replaceFile(const QByteArray& path, const QByteArray& content, FolderCreation creation) {
    const qsizetype slash = path.lastIndexOf('/');
    // Hidden, in the same folder (a rename never crosses file systems), and this process's own.
    const QByteArray temporary = path.left(slash + 1) + '.' + path.mid(slash + 1) + '.' +
                                 QByteArray::number(qint64(::getpid())) + ".tmp";
    std::variant<int, QString> opened = openTruncated(temporary, creation);
    if (const auto* reason = std::get_if<QString>(&opened))
        return *reason;
    QString reason = truncateAndWrite(std::get<int>(opened), content);
    if (reason.isEmpty() && ::rename(temporary.constData(), path.constData()) != 0)
        reason = systemReason(errno);
    if (!reason.isEmpty())
        ::unlink(temporary.constData());
    return reason;
}
