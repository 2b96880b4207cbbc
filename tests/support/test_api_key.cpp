/*
 * Supplies the suites' shared API key and searches a folder tree for files that hold given bytes,
 * such as that key.
 */
#include "support/test_api_key.h"

#include <QDirIterator>
#include <QFile>
#include <QUuid>

using namespace Qt::StringLiterals;

QString testApiKey() {
    // Made once per process, so every later call returns the same key.
    static const QString key = [] {
        QString given = qEnvironmentVariable("SOVRA_TEST_API_KEY");
        if (!given.isEmpty())
            return given;
        given = u"sovra-test-key-"_s + QUuid::createUuid().toString(QUuid::Id128);
        qputenv("SOVRA_TEST_API_KEY", given.toUtf8());
        return given;
    }();
    return key;
}

QStringList filesContaining(const QString& root, const QByteArray& needle) {
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // QDir::System also lists pipes and sockets, and opening a pipe could block.
        if (path.contains(u"/keyrings/"_s) || !it.fileInfo().isFile())
            continue;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
            found.append(path);
    }
    return found;
}
