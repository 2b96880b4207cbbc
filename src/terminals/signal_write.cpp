#include "terminals/signal_write.h"

#include "terminals/native_path.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

} // namespace

QByteArray signalFileIn(const QByteArray& commonFolder) {
    return joinPath(joinPath(commonFolder, "Files"), kSignalFileName);
}

QString writeSignalFile(const QByteArray& path, const QByteArray& word, FolderCreation creation) {
    const QByteArray folder = path.left(path.lastIndexOf('/'));
    const int folderError =
        creation == FolderCreation::WholeChain ? makeFolders(folder) : makeLastFolder(folder);
    if (folderError != 0)
        return systemReason(folderError); // the open below would only say it again, vaguer

    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return systemReason(errno);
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
