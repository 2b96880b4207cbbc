#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QPersistentModelIndex>
#include <QString>
#include <QWidget>

class ChangeTableModel;
class JournalReader;
class PictureBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTableView;

// The window "History": the journal's changes of signal word, newest first, with the outages
// (spells in which the run failed) between them, each with its chart, the picture sent for the
// selected change beside them, and an export of the changes loaded to CSV. A choice above the list
// shows "All charts" or one of the charts the journal names. It opens at once whatever the journal
// holds: rows come a page at a time from the reader's thread as the list is scrolled, and pictures
// are read and decoded off the GUI thread. Rows recorded while it is open never move what is shown:
// they wait above the list, hidden, behind "N new — show", which scrolls to the top and shows
// them. The reader must outlive the window.
class HistoryWindow : public QWidget {
    Q_OBJECT

public:
    explicit HistoryWindow(JournalReader& reader, QWidget* parent = nullptr);

    ChangeTableModel& model() const { return *m_model; }
    QTableView* table() const { return m_table; }
    PictureBox* pictureBox() const { return m_picture; }
    // "N new — show"; hidden while no rows wait.
    QPushButton* newRowsButton() const { return m_newRows; }
    // "All charts" (the chart: empty), then each chart the journal names (the chart: its name),
    // as the items' user data.
    QComboBox* chartFilter() const { return m_chartFilter; }

public Q_SLOTS:
    // Reads what was recorded since the list was loaded (e.g. when the journal has written rows):
    // the first rows show at once, later ones wait behind "N new — show".
    void refresh();
    // Shows the rows that wait and scrolls to the top.
    void showNewRows();
    // Writes the rows loaded so far to path as CSV, on a worker; says in the window how it went.
    void exportTo(const QString& path);

Q_SIGNALS:
    // An export has ended; message is what the window says about it.
    void exportFinished(bool written, const QString& message);
    // The picture of the selected change (or its placeholder) is showing.
    void pictureShown();

private:
    void chooseExportFile();
    void holdNewRows(int first, int last);
    void showNewRowsButton();
    // What the row holds beside the list: a change's picture, or what an outage was.
    void showEntry(int row, bool again);
    void showCounts();
    void showExportMessage(const QString& text, bool failed);
    QCoro::Task<> countChanges();
    // Lists the charts the journal names, keeping the one chosen.
    QCoro::Task<> listCharts();
    void showChart(int item);
    QCoro::Task<> showPicture(qint64 id, quint64 serial);
    QCoro::Task<> writeExport(QString path);

    JournalReader& m_reader;
    ChangeTableModel* m_model;
    QTableView* m_table;
    PictureBox* m_picture;
    QLabel* m_pictureCaption;
    QLabel* m_counts;
    QLabel* m_exportMessage;
    QPushButton* m_export;
    QPushButton* m_newRows;
    QComboBox* m_chartFilter;
    QList<QPersistentModelIndex> m_held; // rows hidden until "show"
    qint64 m_total = -1;                 // changes in the journal; -1 until counted
    quint64 m_pictureSerial = 0; // a picture arriving after another row was selected is dropped
    std::pair<bool, qint64> m_shown{false, 0}; // outage?, id: the entry shown beside the list
};
