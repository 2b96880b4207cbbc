#include "app/change_history.h"

#include "record/journal_reader.h"

#include <QDateTime>
#include <QFileInfo>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

QString oneLine(QString text) {
    for (QChar& c : text) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph)
            c = QChar::ReplacementCharacter;
    }
    return text;
}

void print(FILE* stream, const QString& text) {
    std::fputs(qUtf8Printable(text), stream);
    std::fflush(stream);
}

} // namespace

QString changeLine(const ChangeRow& row, const QTimeZone& zone) {
    const QString time =
        QDateTime::fromMSecsSinceEpoch(row.utcMs, zone).toString(u"yyyy-MM-dd HH:mm:ss"_s);
    QString line = time + u" "_s + oneLine(row.word);
    if (!row.rule.isEmpty())
        line += u" \u00B7 "_s + oneLine(row.rule);
    return line + u" \u00B7 HTTP "_s + QString::number(row.http);
}

int printChangeHistory(int rows, const QString& path) {
    if (!QFileInfo::exists(path)) {
        print(stderr, u"sovra-capture: no journal yet at %1; it starts with the first signal."
                      u"\n"_s.arg(path));
        return 0;
    }
    QList<ChangeRow> changes;
    QString error;
    {
        JournalReader reader(path);
        changes = reader.changesBefore(0, rows).result();
        error = reader.error();
    } // its connection closes on the reader's thread, which the way out waits for
    if (changes.isEmpty() && !error.isEmpty()) {
        print(stderr, u"sovra-capture: %1\n"_s.arg(error));
        return 1;
    }
    const QTimeZone zone = QTimeZone::systemTimeZone();
    QString text;
    for (const ChangeRow& change : changes)
        text += changeLine(change, zone) + u"\n"_s;
    print(stdout, text);
    return 0;
}
