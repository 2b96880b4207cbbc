#include "ui/history_window.h"

#include "core/await_future.h"
#include "record/journal_reader.h"
#include "ui/change_table_model.h"
#include "ui/changes_csv.h"
#include "ui/panel_style.h"
#include "ui/panel_text.h"
#include "ui/picture_box.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QSplitter>
#include <QStandardPaths>
#include <QTableView>
#include <QTimeZone>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Pictures larger than this are shrunk on the worker: the box is never this large, and painting a
// 4K frame scaled would cost the GUI thread time at every repaint.
constexpr QSize kLargestKept(1600, 1200);

// Runs on a worker: the PNG decoded, shrunk to at most kLargestKept; null when it is not a picture.
QImage decodedPicture(QByteArray png) {
    QImage picture = QImage::fromData(png, "PNG");
    if (picture.width() > kLargestKept.width() || picture.height() > kLargestKept.height())
        picture = picture.scaled(kLargestKept, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return picture;
}

// Runs on a worker: the rows as CSV, written whole or not at all (a file already at path stays as
// it was when anything fails). Empty on success, else why.
QString writeCsv(QString path, QList<ChangeRow> rows) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    const QByteArray bytes = changes_csv::csv(rows);
    if (file.write(bytes) != bytes.size())
        return file.errorString();
    if (!file.commit())
        return file.errorString();
    return {};
}

QString changesText(qint64 count) {
    return count == 1 ? u"1 change"_s : u"%1 changes"_s.arg(QLocale().toString(count));
}

} // namespace

HistoryWindow::HistoryWindow(JournalReader& reader, QWidget* parent)
    : QWidget(parent, Qt::Window), m_reader(reader), m_model(new ChangeTableModel(reader, this)),
      m_table(new QTableView), m_picture(new PictureBox), m_pictureCaption(new QLabel),
      m_counts(new QLabel), m_exportMessage(new QLabel),
      m_export(new QPushButton(u"Export CSV\u2026"_s)) {
    setWindowTitle(u"History"_s);
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(1000, 560);

    m_table->setModel(m_model);
    m_table->setAccessibleName(u"Changes"_s);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setAlternatingRowColors(true);
    m_table->setWordWrap(false);
    m_table->setTextElideMode(Qt::ElideRight);
    m_table->verticalHeader()->hide();
    // Fixed row heights and column widths: a view that measures its contents would read every
    // row of a 100,000-row list on the GUI thread.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 8);
    QHeaderView* columns = m_table->horizontalHeader();
    columns->setSectionResizeMode(QHeaderView::Interactive);
    columns->setStretchLastSection(false);
    const int digit = m_table->fontMetrics().horizontalAdvance(u'0');
    m_table->setColumnWidth(ChangeTableModel::TimeColumn, digit * 21);
    m_table->setColumnWidth(ChangeTableModel::WordColumn, digit * 9);
    m_table->setColumnWidth(ChangeTableModel::RuleColumn, digit * 24);
    m_table->setColumnWidth(ChangeTableModel::HttpColumn, digit * 7);
    columns->setSectionResizeMode(ChangeTableModel::RuleColumn, QHeaderView::Stretch);

    m_picture->setAccessibleName(u"Picture"_s);
    m_picture->setPlaceholder(u"Select a change to see the picture that was sent."_s);
    m_pictureCaption->setWordWrap(true);
    m_pictureCaption->setTextFormat(Qt::PlainText);
    m_pictureCaption->setFont(panel_style::captionFont());
    panel_style::setTextColour(m_pictureCaption, panel_style::secondaryText());
    m_pictureCaption->setObjectName(u"pictureCaption"_s);

    m_counts->setObjectName(u"counts"_s);
    m_counts->setFont(panel_style::captionFont());
    panel_style::setTextColour(m_counts, panel_style::secondaryText());
    m_export->setToolTip(u"Writes the changes loaded in the list to a CSV file. Scroll down to "
                         u"load older ones first."_s);
    m_exportMessage->setObjectName(u"exportMessage"_s);
    m_exportMessage->setWordWrap(true);
    m_exportMessage->setTextFormat(Qt::PlainText);
    m_exportMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_exportMessage->hide();

    auto* pictureSide = new QWidget;
    auto* pictureLayout = new QVBoxLayout(pictureSide);
    pictureLayout->setContentsMargins(0, 0, 0, 0);
    pictureLayout->addWidget(m_pictureCaption);
    pictureLayout->addWidget(m_picture, 1);

    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(m_table);
    splitter->addWidget(pictureSide);
    splitter->setChildrenCollapsible(false);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    splitter->setSizes({560, 420});

    auto* bar = new QHBoxLayout;
    bar->addWidget(m_counts, 1);
    bar->addWidget(m_export);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(splitter, 1);
    layout->addWidget(m_exportMessage);

    connect(m_export, &QPushButton::clicked, this, &HistoryWindow::chooseExportFile);
    connect(m_model, &ChangeTableModel::loaded, this, [this] {
        // The newest change is selected once there is one, so its picture shows at once.
        if (!m_table->currentIndex().isValid() && m_model->rowCount() > 0)
            m_table->selectRow(0);
        showCounts();
    });
    connect(m_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (!current.isValid())
                    return;
                const ChangeRow& row = m_model->rows().at(current.row());
                m_pictureCaption->setText(
                    u"%1 at %2 \u00B7 HTTP %3 \u00B7 %4\n%5"_s
                        .arg(row.word.left(ChangeTableModel::kShownChars),
                             QDateTime::fromMSecsSinceEpoch(row.utcMs).toString(
                                 u"yyyy-MM-dd HH:mm:ss.zzz"_s))
                        .arg(row.http)
                        .arg(row.replies == 1 ? u"1 reply"_s : u"%1 replies"_s.arg(row.replies),
                             row.rule.isEmpty()
                                 ? u"No rule named"_s
                                 : u"Rule: "_s + row.rule.left(ChangeTableModel::kShownChars)));
                showPicture(row.id, ++m_pictureSerial);
            });

    showCounts();
    m_model->fetchMore({}); // runs on; the first page shows when it lands
    countChanges();
}

void HistoryWindow::refresh() {
    m_model->refresh();
    countChanges();
}

void HistoryWindow::showCounts() {
    const qint64 loaded = m_model->rowCount();
    QString text;
    if (loaded == 0 && m_model->isLoading())
        text = u"Loading\u2026"_s;
    else if (loaded == 0)
        text = m_model->error().isEmpty() ? u"No changes recorded yet."_s : m_model->error();
    else if (m_model->atEnd())
        text = u"%1, newest first."_s.arg(changesText(loaded));
    else if (m_total > loaded)
        text = u"%1 of %2 loaded, newest first; scroll down for older ones."_s.arg(
            changesText(loaded), QLocale().toString(m_total));
    else
        text = u"%1 loaded, newest first; scroll down for older ones."_s.arg(changesText(loaded));
    m_counts->setText(text);
    m_export->setToolTip(u"Writes the %1 in the list to a CSV file. Scroll down to load older "
                         u"ones first."_s.arg(changesText(loaded)));
}

QCoro::Task<> HistoryWindow::countChanges() {
    QPointer<HistoryWindow> self(this);
    const qint64 total = co_await awaitFuture(m_reader.countChanges());
    if (!self)
        co_return;
    m_total = total;
    showCounts();
}

QCoro::Task<> HistoryWindow::showPicture(qint64 id, quint64 serial) {
    QPointer<HistoryWindow> self(this);
    const QByteArray png = co_await awaitFuture(m_reader.picture(id));
    if (!self || serial != m_pictureSerial)
        co_return;
    if (png.isEmpty()) {
        m_picture->setPlaceholder(u"No picture"_s);
        Q_EMIT pictureShown();
        co_return;
    }
    const QImage picture = co_await onWorker(&decodedPicture, png);
    if (!self || serial != m_pictureSerial)
        co_return;
    if (picture.isNull())
        m_picture->setPlaceholder(u"No picture: the stored one cannot be read."_s);
    else
        m_picture->setPicture(picture);
    Q_EMIT pictureShown();
}

void HistoryWindow::chooseExportFile() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString name =
        u"sovra-history-%1.csv"_s.arg(QDateTime::currentDateTime().toString(u"yyyyMMdd-HHmm"_s));
    auto* dialog =
        new QFileDialog(this, u"Export CSV"_s, QDir(folder).filePath(name), u"CSV files (*.csv)"_s);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(u"csv"_s);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, &HistoryWindow::exportTo);
    dialog->open();
}

void HistoryWindow::exportTo(const QString& path) {
    writeExport(path); // runs on; the window says how it went
}

QCoro::Task<> HistoryWindow::writeExport(QString path) {
    QPointer<HistoryWindow> self(this);
    const QList<ChangeRow> rows = m_model->rows(); // as shown now; later pages are not included
    m_export->setEnabled(false);
    showExportMessage(u"Writing %1 to %2\u2026"_s.arg(changesText(rows.size()), path), false);
    const QString why = co_await onWorker(&writeCsv, path, rows);
    if (!self)
        co_return;
    m_export->setEnabled(true);
    const QString message =
        why.isEmpty()
            ? u"Wrote %1 to %2."_s.arg(changesText(rows.size()), QDir::toNativeSeparators(path))
            : u"Could not write %1: %2. Nothing was written there; the list is unchanged."_s.arg(
                  QDir::toNativeSeparators(path), why);
    showExportMessage(message, !why.isEmpty());
    Q_EMIT exportFinished(why.isEmpty(), message);
}

void HistoryWindow::showExportMessage(const QString& text, bool failed) {
    m_exportMessage->setText(text);
    panel_style::setTextColour(m_exportMessage,
                               failed ? panel_style::red() : panel_style::secondaryText());
    m_exportMessage->show();
}
