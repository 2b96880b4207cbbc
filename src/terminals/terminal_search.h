#pragma once

#include <QByteArray>
#include <QList>

// Trading terminals installed under Wine keep their shared files in
// <prefix>/drive_c/users/<user>/<roaming folder>/MetaQuotes/Terminal/Common. The search looks only
// where prefixes usually are and never walks the home folder: each folder it lists is read up to
// kMaxEntries entries, and it stops after kMaxFound terminals.
struct TerminalSearch {
    static constexpr int kMaxEntries = 512;
    static constexpr int kMaxFound = 64;

    // The existing Common folders, in the order of the places below, each real folder once.
    QList<QByteArray> commonFolders;
    // True when a bound cut the search short: a folder had more entries than were read, or
    // kMaxFound terminals were found.
    bool cutShort = false;
};

// Searches $WINEPREFIX (winePrefix, when not empty), ~/.wine, ~/.mt5, the prefixes of Bottles
// (~/.local/share/bottles/bottles/*), Lutris (~/Games/*) and PlayOnLinux
// (~/.PlayOnLinux/wineprefix/*), every user folder under drive_c/users, in both roaming layouts
// ("AppData/Roaming" and the older "Application Data"). Broken links and unreadable folders are
// passed over.
TerminalSearch searchTerminals(const QByteArray& home, const QByteArray& winePrefix);

// The same for the current user ($HOME, $WINEPREFIX); runs where it is called.
TerminalSearch searchUserTerminals();

// Which of the folders exist as folders now (false for a file, a broken link or nothing).
QList<bool> foldersExist(const QList<QByteArray>& folders);
