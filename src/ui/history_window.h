#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

class ChangeTableModel;
class JournalReader;
class PictureBox;
class QLabel;
class QPushButton;
class QTableView;

// The window "History": the journal's changes of signal word, newest first, with the picture
// sent for the selected change beside them, and an export of the rows shown to CSV. It opens at
// once whatever the journal holds: rows come a page at a time from the reader's thread as the
// list is scrolled, and pictures are read and decoded off the GUI thread. The reader must outlive
// the window.
class HistoryWindow : public QWidget {
    Q_OBJECT

public:
    explicit HistoryWindow(JournalReader& reader, QWidget* parent = nullptr);

    ChangeTableModel& model() const { return *m_model; }
    QTableView* table() const { return m_table; }
    PictureBox* pictureBox() const { return m_picture; }

public Q_SLOTS:
    // Puts the changes recorded since the list was loaded on top (e.g. when the journal has
    // written one).
    void refresh();
    // Writes the rows loaded so far to path as CSV, on a worker; says in the window how it went.
    void exportTo(const QString& path);

Q_SIGNALS:
    // An export has ended; message is what the window says about it.
    void exportFinished(bool written, const QString& message);
    // The picture of the selected change (or its placeholder) is showing.
    void pictureShown();

private:
    void chooseExportFile();
    void showCounts();
    void showExportMessage(const QString& text, bool failed);
    QCoro::Task<> countChanges();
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
    qint64 m_total = -1;         // changes in the journal; -1 until counted
    quint64 m_pictureSerial = 0; // a picture arriving after another row was selected is dropped
};
