#include "frame_folder.h"

#include <QDir>
#include <QRegularExpression>
#include <QSaveFile>

using namespace Qt::StringLiterals;

FrameFolder::FrameFolder(const QString& path) : m_path(path) {}

bool FrameFolder::keep(const QByteArray& png) {
    QDir folder(m_path);
    if (!folder.mkpath(u"."_s)) {
        qWarning("frames folder %ls cannot be created", qUtf16Printable(m_path));
        return false;
    }
    if (m_next == 0) {
        static const QRegularExpression framePattern(u"^frame-(\\d+)\\.png$"_s);
        int highest = 0;
        for (const QString& name : folder.entryList({u"frame-*.png"_s}, QDir::Files)) {
            const QRegularExpressionMatch match = framePattern.match(name);
            if (match.hasMatch())
                highest = std::max(highest, match.captured(1).toInt());
        }
        m_next = highest + 1;
    }

    // Written whole or not at all, so a script watching the folder never reads half a frame.
    QSaveFile file(folder.filePath(u"frame-%1.png"_s.arg(m_next)));
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.commit()) {
        qWarning("frame %ls cannot be written: %ls", qUtf16Printable(file.fileName()),
                 qUtf16Printable(file.errorString()));
        return false;
    }
    ++m_next;
    return true;
}
