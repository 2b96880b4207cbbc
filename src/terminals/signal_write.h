#pragma once

#include <QByteArray>
#include <QString>

// One checked write of the signal file. The terminal's program opens the file by name, so the
// content is replaced in place: a truncating open immediately followed by one write of the whole
// word, with every folder made beforehand, keeps the moment in which a reader finds the file
// empty as short as the system allows. A file that already holds the word has the same bytes
// written over it instead: its time changes, what a reader finds does not.

inline constexpr char kSignalFileName[] = "sovra_signal.txt";

// How much of the folder chain a write may create.
enum class FolderCreation {
    WholeChain, // every missing folder, as for the program's own folder under the home
    LastOnly,   // only the file's own folder ("Files"), inside an existing common folder: a
                // terminal removed while the program runs stays removed
};

// <commonFolder>/Files/<fileName>, by default sovra_signal.txt.
QByteArray signalFileIn(const QByteArray& commonFolder,
                        const QByteArray& fileName = kSignalFileName);

// The signal file of the chart named chartName: sovra_signal_<chartName>.txt. Empty for a name
// chartNameProblem() refuses, which never reaches a path.
QByteArray chartSignalFileName(const QString& chartName);

// Writes word (or any content) as the whole content of the file at path. Returns the system's
// reason when the folder or the file could not be written, an empty text when the word is in the
// file.
QString writeSignalFile(const QByteArray& path, const QByteArray& word, FolderCreation creation);

// Writes content as the whole file at path through a temporary file in the same folder renamed
// over it: a reader finds the old content or the new, never an empty or cut file. For the
// program's own files beside the signal file (the status file). Returns the system's reason, or an
// empty text.
QString replaceFile(const QByteArray& path, const QByteArray& content, FolderCreation creation);
