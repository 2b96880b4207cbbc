#pragma once

#include <QByteArray>
#include <QString>

// Keeps received chart images as frame-<n>.png in one folder. Numbering continues after the
// highest frame already there, so a second run never overwrites the frames of the first.
class FrameFolder {
public:
    explicit FrameFolder(const QString& path);

    QString path() const { return m_path; }
    // Writes the next frame; false (with a warning) when it cannot be written.
    bool keep(const QByteArray& png);

private:
    QString m_path;
    int m_next = 0; // 0: the folder has not been looked at yet
};
