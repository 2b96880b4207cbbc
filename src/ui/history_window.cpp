/*
 * Builds the history window and feeds it from the journal without blocking the GUI thread. Rows
 * reach the table through m_model, whose signals drive the rest: loaded selects a first row and
 * updates the counts, newerRowsInserted hides the new rows, and a change of the current row runs
 * showEntry. Coroutines fetch counts, chart names and pictures; after each wait they check that
 * the window still exists and, where the answer belongs to one chart or row, that it is still the
 * one chosen. m_shown, m_held and m_total describe the current list, so showChart resets them
 * before it switches the model.
 */
#include "ui/history_window.h"

#include "core/await_future.h"
#include "core/span_text.h"
#include "record/history_entries.h"
#include "record/journal_reader.h"
#include "ui/change_table_model.h"
#include "ui/changes_csv.h"
#include "ui/panel_style.h"
#include "ui/panel_text.h"
#include "ui/picture_box.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLocale>
#include <QPalette>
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
    // Bytes that are no PNG give a null image of size 0 × 0, which skips the scaling and is
    // returned as it is.
    QImage picture = QImage::fromData(png, "PNG");
    // Either side over its limit is enough: 3840 × 2160 becomes 1600 × 900, and the proportions
    // stay.
    if (picture.width() > kLargestKept.width() || picture.height() > kLargestKept.height())
        picture = picture.scaled(kLargestKept, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return picture;
}

// Runs on a worker: the rows as CSV, written whole or not at all (a file already at path stays as
// it was when anything fails). Empty on success, else why.
QString writeCsv(QString path, QList<ChangeRow> rows) {
    // QSaveFile writes to a temporary file, and only commit() puts it in place of path. Each early
    // return below destroys the object uncommitted, which discards what was written.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    const QByteArray bytes = changes_csv::csv(rows);
    // A short write counts as a failure too, not only the -1 of an error.
    if (file.write(bytes) != bytes.size())
        return file.errorString();
    if (!file.commit())
        return file.errorString();
    return {};
}

QString changesText(qint64 count) {
    return count == 1 ? u"1 change"_s : u"%1 changes"_s.arg(QLocale().toString(count));
}

QString outagesText(qint64 count) {
    return count == 1 ? u"1 outage"_s : u"%1 outages"_s.arg(QLocale().toString(count));
}

// "EURUSD_H1: " before what the caption says of a row; nothing for a row without a chart.
QString chartPrefix(const QString& chart) {
    return chart.isEmpty() ? QString() : chart + u": "_s;
}

// Takes UTC milliseconds but gives the local time, as fromMSecsSinceEpoch does unless told
// otherwise.
QString exactTime(qint64 utcMs) {
    return QDateTime::fromMSecsSinceEpoch(utcMs).toString(u"yyyy-MM-dd HH:mm:ss.zzz"_s);
}

} // namespace

HistoryWindow::HistoryWindow(JournalReader& reader, QWidget* parent)
    : QWidget(parent, Qt::Window), m_reader(reader), m_model(new ChangeTableModel(reader, this)),
      m_table(new QTableView), m_picture(new PictureBox), m_pictureCaption(new QLabel),
      m_counts(new QLabel), m_exportMessage(new QLabel),
      m_export(new QPushButton(u"Export CSV\u2026"_s)), m_newRows(new QPushButton),
      m_chartFilter(new QComboBox) {
    setWindowTitle(u"History"_s);
    // An open history window does not keep the application running once its other windows are
    // closed.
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
    // By pixels: rows that wait hidden above the list then take no room, and what is shown stays.
    m_table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Fixed row heights and column widths: a view that measures its contents would read every
    // row of a 100,000-row list on the GUI thread.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 8);
    QHeaderView* columns = m_table->horizontalHeader();
    columns->setSectionResizeMode(QHeaderView::Interactive);
    columns->setStretchLastSection(false);
    // Widths are counted in digits of the table's own font, so they grow with it: at 8 pixels a
    // digit, the time column gets 21 × 8 = 168.
    const int digit = m_table->fontMetrics().horizontalAdvance(u'0');
    m_table->setColumnWidth(ChangeTableModel::TimeColumn, digit * 21);
    m_table->setColumnWidth(ChangeTableModel::ChartColumn, digit * 14);
    m_table->setColumnWidth(ChangeTableModel::WordColumn, digit * 9);
    m_table->setColumnWidth(ChangeTableModel::RuleColumn, digit * 24);
    m_table->setColumnWidth(ChangeTableModel::HttpColumn, digit * 7);
    // Set after the general Interactive mode, which would otherwise replace it: this one column
    // takes the width the others leave.
    columns->setSectionResizeMode(ChangeTableModel::RuleColumn, QHeaderView::Stretch);

    m_picture->setAccessibleName(u"Picture"_s);
    m_picture->setPlaceholder(u"Select a change to see the picture that was sent."_s);
    m_pictureCaption->setWordWrap(true);
    m_pictureCaption->setTextFormat(Qt::PlainText);
    m_pictureCaption->setFont(panel_style::captionFont());
    panel_style::setTextColour(m_pictureCaption, panel_style::secondaryText());
    m_pictureCaption->setObjectName(u"pictureCaption"_s);

    m_counts->setObjectName(u"counts"_s);
    m_counts->setTextFormat(Qt::PlainText); // it may name the journal's path and SQLite's words
    m_counts->setFont(panel_style::captionFont());
    panel_style::setTextColour(m_counts, panel_style::secondaryText());
    m_newRows->setObjectName(u"newRows"_s);
    m_newRows->setFlat(true);
    m_newRows->setCursor(Qt::PointingHandCursor);
    m_newRows->setToolTip(u"Rows recorded since: shown on top of the list"_s);
    QPalette link = m_newRows->palette(); // a link's colour, as it does what a link would
    link.setColor(QPalette::ButtonText, panel_style::accent());
    m_newRows->setPalette(link);
    QFont bold = m_newRows->font();
    bold.setBold(true);
    m_newRows->setFont(bold);
    m_newRows->hide();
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
    // The starting widths; when the window is resized, the stretch factors above share the
    // difference 3 to 2.
    splitter->setSizes({560, 420});

    m_chartFilter->setAccessibleName(u"Chart"_s);
    m_chartFilter->setToolTip(u"The rows of every chart, or of one"_s);
    m_chartFilter->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Stays item 0 for good: listCharts rebuilds only the items after it, and its empty data
    // stands for no filter.
    m_chartFilter->addItem(u"All charts"_s, QString());

    auto* bar = new QHBoxLayout;
    bar->addWidget(m_chartFilter);
    bar->addWidget(m_counts, 1);
    bar->addWidget(m_newRows);
    bar->addWidget(m_export);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(splitter, 1);
    layout->addWidget(m_exportMessage);

    connect(m_export, &QPushButton::clicked, this, &HistoryWindow::chooseExportFile);
    // activated comes only from a choice by the user, so setting the index in code never starts
    // the list again.
    connect(m_chartFilter, &QComboBox::activated, this, &HistoryWindow::showChart);
    connect(m_newRows, &QPushButton::clicked, this, &HistoryWindow::showNewRows);
    connect(m_model, &ChangeTableModel::newerRowsInserted, this, &HistoryWindow::holdNewRows);
    connect(m_model, &ChangeTableModel::loaded, this, [this] {
        // The newest row is selected once there is one, so its picture shows at once.
        if (!m_table->currentIndex().isValid() && m_model->rowCount() > 0) {
            // Rows held back by holdNewRows are hidden and must not be selected: with rows 0 to 2
            // waiting, row 3 is taken. When every row is hidden, none is.
            int row = 0;
            while (row < m_model->rowCount() && m_table->isRowHidden(row))
                ++row;
            if (row < m_model->rowCount())
                m_table->selectRow(row);
        }
        showCounts();
    });
    connect(m_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (current.isValid())
                    showEntry(current.row(), false);
            });
    // An outage shown beside the list has ended.
    connect(m_model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                // Without a current row this is -1, which lies below any changed range, so nothing
                // is shown again.
                const int current = m_table->currentIndex().row();
                if (current >= topLeft.row() && current <= bottomRight.row())
                    showEntry(current, true);
            });

    // Comes after the connections, so that whatever the first fetch emits finds its handlers in
    // place.
    showCounts();
    m_model->fetchMore({}); // runs on; the first page shows when it lands
    countChanges();
    listCharts();
}

// Rows that are new to an already filled list come back through newerRowsInserted and are held
// there. The total and the chart names are read again as well, since new rows can change both.
void HistoryWindow::refresh() {
    m_model->refresh();
    countChanges();
    listCharts();
}

void HistoryWindow::showChart(int item) {
    const QString chart = m_chartFilter->itemData(item).toString();
    // Choosing the same chart again keeps the list, the pages loaded and the rows waiting.
    if (chart == m_model->chart())
        return;
    m_held.clear(); // the list starts again: nothing waits above it
    showNewRowsButton();
    // Forgets the entry shown, so that the first row selected in the new list is shown even if it
    // is the same change as before.
    m_shown = {false, 0};
    // Back to "not counted": the total of the previous chart would be wrong in showCounts until
    // countChanges brings the new one.
    m_total = -1;
    m_model->setChart(chart);
    showCounts();
    countChanges();
}

QCoro::Task<> HistoryWindow::listCharts() {
    QPointer<HistoryWindow> self(this);
    const QStringList charts = co_await awaitFuture(m_reader.chartNames());
    if (!self)
        co_return;
    // Read after the wait, so a chart picked while the names were on their way is the one kept.
    // From here to the end nothing waits, so no other call can see the box half rebuilt.
    const QString chosen = m_chartFilter->currentData().toString();
    QStringList listed;
    for (int item = 1; item < m_chartFilter->count(); ++item)
        listed.append(m_chartFilter->itemData(item).toString());
    // The usual case on a refresh: the same names in the same order leave the box untouched.
    if (listed == charts)
        co_return;
    // Removing items can move the current index for a moment, which is no choice of a chart and is
    // not to be announced as one.
    m_chartFilter->blockSignals(true);
    while (m_chartFilter->count() > 1)
        m_chartFilter->removeItem(1);
    for (const QString& chart : charts)
        m_chartFilter->addItem(chart, chart);
    // A chart chosen stays chosen, also once the journal names it no more.
    int current = chosen.isEmpty() ? 0 : m_chartFilter->findData(chosen);
    if (current < 0) {
        m_chartFilter->addItem(chosen, chosen);
        current = m_chartFilter->count() - 1;
    }
    m_chartFilter->setCurrentIndex(current);
    m_chartFilter->blockSignals(false);
}

// Hidden where they came, so that the rows under the pointer stay where they are.
void HistoryWindow::holdNewRows(int first, int last) {
    // Persistent indexes follow their rows: if a row is held at 0 and three more are inserted
    // above it, its index says 3, and showNewRows still reveals the right one.
    for (int row = first; row <= last; ++row) {
        m_table->setRowHidden(row, true);
        m_held.append(QPersistentModelIndex(m_model->index(row, 0)));
    }
    showNewRowsButton();
}

void HistoryWindow::showNewRows() {
    for (const QPersistentModelIndex& held : std::as_const(m_held)) {
        // An index turns invalid when its row has left the model; there is nothing to reveal then.
        if (held.isValid())
            m_table->setRowHidden(held.row(), false);
    }
    m_held.clear();
    showNewRowsButton();
    m_table->scrollToTop();
}

void HistoryWindow::showNewRowsButton() {
    m_newRows->setText(u"%1 new \u2014 show"_s.arg(QLocale().toString(m_held.size())));
    m_newRows->setVisible(!m_held.isEmpty());
}

// Fills the side beside the list for an outage or a change. Selecting the entry already shown does
// nothing, so its picture is not read again; again = true skips that test, for a row whose data
// has changed. m_shown holds the kind with the id, so outage 5 and change 5 are told apart.
void HistoryWindow::showEntry(int row, bool again) {
    if (const FailureRow* spell = m_model->spellAt(row)) {
        if (!again && m_shown == std::pair(true, spell->id))
            return;
        m_shown = {true, spell->id};
        ++m_pictureSerial; // a picture still on its way is not this row's
        // An end of 0 marks an outage that still lasts; only an ended one has a length to name.
        const QString span =
            spell->endUtcMs == 0
                ? u"Outage since %1, still lasting"_s.arg(exactTime(spell->startUtcMs))
                : u"Outage from %1 until %2 (%3)"_s.arg(
                      exactTime(spell->startUtcMs), exactTime(spell->endUtcMs),
                      spanText(spell->endUtcMs - spell->startUtcMs));
        m_pictureCaption->setText(chartPrefix(spell->chart) + span + u"\n"_s +
                                  spell->text.left(ChangeTableModel::kShownChars));
        m_picture->setPlaceholder(u"No picture: the journal keeps the pictures of the frames "
                                  u"that changed the signal, and in an outage none did."_s);
        Q_EMIT pictureShown();
        return;
    }
    const ChangeRow* change = m_model->changeAt(row);
    // Null for a row that holds no change; the side then keeps what it shows.
    if (!change || (!again && m_shown == std::pair(false, change->id)))
        return;
    m_shown = {false, change->id};
    const ChangeRow& shown = *change;
    m_pictureCaption->setText(
        chartPrefix(shown.chart) +
        u"%1 at %2 \u00B7 HTTP %3 \u00B7 %4\n%5"_s
            .arg(shown.word.left(ChangeTableModel::kShownChars), exactTime(shown.utcMs))
            .arg(shown.http)
            .arg(shown.replies == 1 ? u"1 reply"_s : u"%1 replies"_s.arg(shown.replies),
                 shown.rule.isEmpty()
                     ? u"No rule named"_s
                     : u"Rule: "_s + shown.rule.left(ChangeTableModel::kShownChars)));
    // The raised serial makes any picture requested earlier drop out in showPicture, however late
    // it arrives.
    showPicture(shown.id, ++m_pictureSerial);
}

// Puts the state of the list into one line. The order of the cases matters: an empty list is
// loading, empty or failed; a list loaded to its end needs no total; otherwise the total is named
// if it is known and larger. With 200 changes and 2 outages loaded of 1500 changes: "200 changes
// of 1,500 loaded, 2 outages, newest first; scroll down for older ones." A total of -1 falls
// through to the last case.
void HistoryWindow::showCounts() {
    const qint64 loaded = m_model->changeCount();
    const qint64 outages = m_model->spellCount();
    // "7 changes, 2 outages": the outages only when there are some.
    QString rows = changesText(loaded);
    if (outages > 0)
        rows += u", "_s + outagesText(outages);
    QString text;
    if (m_model->rowCount() == 0 && m_model->isLoading())
        text = u"Loading\u2026"_s;
    else if (m_model->rowCount() == 0)
        text = m_model->error().isEmpty() ? u"No changes recorded yet."_s : m_model->error();
    else if (m_model->atEnd())
        text = u"%1, newest first."_s.arg(rows);
    else if (m_total > loaded)
        text = u"%1 of %2 loaded%3, newest first; scroll down for older ones."_s.arg(
            changesText(loaded), QLocale().toString(m_total),
            outages > 0 ? u", "_s + outagesText(outages) : QString());
    else
        text = u"%1 loaded, newest first; scroll down for older ones."_s.arg(rows);
    // The changes are listed whatever became of the outages.
    if (m_model->rowCount() > 0 && !m_model->outageError().isEmpty())
        text += u" Outages not shown: "_s + m_model->outageError();
    m_counts->setText(text);
    m_export->setToolTip(u"Writes the %1 in the list to a CSV file (outages are not written). "
                         u"Scroll down to load older ones first."_s.arg(changesText(loaded)));
}

QCoro::Task<> HistoryWindow::countChanges() {
    QPointer<HistoryWindow> self(this);
    // The chart is noted before the wait and compared after it: a count for a chart the user has
    // since left would otherwise be shown as the total of the new one.
    const QString chart = m_model->chart();
    const qint64 total = co_await awaitFuture(m_reader.countChanges(chart));
    if (!self || chart != m_model->chart())
        co_return;
    m_total = total;
    showCounts();
}

// Reads the picture of change id, then decodes it on a worker. The window can be destroyed or
// another row selected during either wait, so both tests follow each of them. pictureShown is
// emitted for a placeholder as well, but not for a request that was overtaken.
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
    // open() returns at once, unlike exec(), so the list keeps loading behind the dialog; the
    // choice arrives through fileSelected, and a cancelled dialog exports nothing.
    dialog->open();
}

void HistoryWindow::exportTo(const QString& path) {
    writeExport(path); // runs on; the window says how it went
}

// path is taken by value: the coroutine uses it after the wait, when the string that exportTo was
// given a reference to may be gone.
QCoro::Task<> HistoryWindow::writeExport(QString path) {
    QPointer<HistoryWindow> self(this);
    // As loaded now (later pages are not included); changes only: the file's lines are changes
    // of word, which an outage is not.
    const QList<ChangeRow> rows = m_model->changes();
    // Keeps the button from starting a second export while this one is being written.
    m_export->setEnabled(false);
    showExportMessage(u"Writing %1 to %2\u2026"_s.arg(changesText(rows.size()), path), false);
    // The worker gets its own copy of the list, so pages that load meanwhile change neither the
    // file nor the count in the message.
    const QString why = co_await onWorker(&writeCsv, path, rows);
    if (!self)
        co_return;
    m_export->setEnabled(true);
    const QString outages =
        m_model->spellCount() > 0 ? u" Outages are not part of it."_s : QString();
    const QString message =
        why.isEmpty()
            ? u"Wrote %1 to %2.%3"_s.arg(changesText(rows.size()), QDir::toNativeSeparators(path),
                                         outages)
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
