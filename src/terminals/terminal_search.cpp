/*
 * Collects the terminals' Common folders from a fixed list of places. Each place is treated either
 * as one Wine prefix or as a folder of prefixes; both ways end in Search::common(), which checks
 * the folder, drops duplicates and appends to the result. The bounds on entries and finds are
 * noted in the shared cutShort flag.
 */
#include "terminals/terminal_search.h"

#include "terminals/native_path.h"

#include <QSet>
#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>

namespace {

bool isFolder(const QByteArray& path) {
    struct stat info {};
    // stat() follows links, so a link to a folder counts as a folder and a broken link fails.
    return ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The names in a folder (no dot entries), sorted so that results do not depend on the order the
// file system lists them; at most TerminalSearch::kMaxEntries are read.
QList<QByteArray> entriesOf(const QByteArray& folder, bool& cutShort) {
    QList<QByteArray> names;
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        // Copied, because the next readdir() may overwrite the entry.
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        // Checked before adding: a folder of exactly 512 names is read whole, and only a 513th
        // sets cutShort.
        if (names.size() == TerminalSearch::kMaxEntries) {
            cutShort = true;
            break;
        }
        names.append(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

class Search {
public:
    explicit Search(TerminalSearch& result) : m_result(result) {}

    void prefix(const QByteArray& path) {
        // An unset $WINEPREFIX arrives here as an empty path and is skipped.
        if (full() || path.isEmpty())
            return;
        const QByteArray users = joinPath(path, "drive_c/users");
        if (!isFolder(users))
            return;
        for (const QByteArray& user : entriesOf(users, m_result.cutShort)) {
            const QByteArray home = joinPath(users, user.constData());
            // Where one of the two layouts is a link to the other, common() keeps only the first.
            for (const char* roaming : {"AppData/Roaming", "Application Data"})
                common(joinPath(joinPath(home, roaming), "MetaQuotes/Terminal/Common"));
            if (full())
                return;
        }
    }

    void prefixesIn(const QByteArray& manager) {
        for (const QByteArray& name : entriesOf(manager, m_result.cutShort))
            prefix(joinPath(manager, name.constData()));
    }

private:
    bool full() const { return m_result.commonFolders.size() >= TerminalSearch::kMaxFound; }

    void common(const QByteArray& path) {
        if (full() || !isFolder(path))
            return;
        // A prefix reached twice (a link to another prefix, $WINEPREFIX=~/.wine) counts once,
        // under the name it was first found by.
        char real[PATH_MAX];
        if (!::realpath(path.constData(), real) || m_seen.contains(QByteArray(real)))
            return;
        // The resolved path serves only for comparing; the result keeps the path as it was built.
        m_seen.insert(QByteArray(real));
        m_result.commonFolders.append(path);
        // Set on reaching the 64th folder, without looking whether another would follow.
        if (full())
            m_result.cutShort = true;
    }

    TerminalSearch& m_result;
    QSet<QByteArray> m_seen;
};

} // namespace

TerminalSearch searchTerminals(const QByteArray& home, const QByteArray& winePrefix) {
    TerminalSearch result;
    Search search(result);
    // The order of these calls is the order of the result, and decides which name a folder reached
    // twice is listed under.
    search.prefix(winePrefix);
    search.prefix(joinPath(home, ".wine"));
    search.prefix(joinPath(home, ".mt5"));
    search.prefixesIn(joinPath(home, ".local/share/bottles/bottles"));
    search.prefixesIn(joinPath(home, "Games"));
    search.prefixesIn(joinPath(home, ".PlayOnLinux/wineprefix"));
    return result;
}

TerminalSearch searchUserTerminals() {
    return searchTerminals(nativeHomePath(), qgetenv("WINEPREFIX"));
}

QList<bool> foldersExist(const QList<QByteArray>& folders) {
    QList<bool> exist;
    for (const QByteArray& folder : folders)
        exist.append(isFolder(folder));
    return exist;
}
