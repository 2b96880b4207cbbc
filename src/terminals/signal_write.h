#pragma once

#include <QByteArray>
#include <QString>

// One checked write of the signal file. The terminal's program opens the file by name, so the
// content is replaced in place: a truncating open immediately followed by one write of the whole
// word, with every folder made beforehand, keeps the moment in which a reader finds the file
// empty as short as the system allows. A file that already holds the word has the same bytes
// written over it instead: its time changes, what a reader finds does not. The status file beside
// it is written the same way: a reader finds it whole, or empty for that moment, never cut short.

inline constexpr char kSignalFileName[] = "sovra_signal.txt";

// How much of the folder chain a write may create.
enum class FolderCreation {
    WholeChain, // every missing folder, as for the program's own folder under the home
    LastOnly,   // only the file's own folder ("Files"), inside an existing common folder: a
                // terminal removed while the program runs stays removed
};

// <commonFolder>/Files/sovra_signal.txt
QByteArray signalFileIn(const QByteArray& commonFolder);

// Writes word (or any content) as the whole content of the file at path. Returns the system's
// reason when the folder or the file could not be written, an empty text when the word is in the
// file.
QString writeSignalFile(const QByteArray& path, const QByteArray& word, FolderCreation creation);
