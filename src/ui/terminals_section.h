#pragma once

#include <QByteArray>
#include <QList>
#include <QWidget>

class Config;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

// The Preferences section that says where the signal goes: the program's own folder (always
// written) and every trading terminal found in the Wine prefixes, each with a check box, plus any
// folder the user adds. Checking writes the setting at once. A chosen folder that no longer exists
// stays listed as missing until the user unchecks it. The search and the look at the chosen
// folders run on a worker; until they are done the chosen folders are listed as they are stored.
class TerminalsSection : public QWidget {
    Q_OBJECT

public:
    explicit TerminalsSection(Config& config, QWidget* parent = nullptr);

    // The program's own common folder, written on every signal.
    static QByteArray alwaysWrittenFolder();

    // The list of terminals (one checkable row each, the folder in Qt::UserRole) and what the
    // search or the last "Add folder…" had to say.
    QListWidget* list() const { return m_list; }
    QLabel* status() const { return m_status; }

    // What "Add folder…" does with the folder the user picked: a "Files" folder inside a "Common"
    // folder stands for that Common folder. Public so that tests can pick without the chooser.
    void addFolder(const QByteArray& folder);

Q_SIGNALS:
    // The search has finished and the list shows its result.
    void searched();

private:
    struct Survey;
    static Survey survey(QList<QByteArray> chosen);

    void startSearch();
    void showSurvey(const Survey& result);
    QListWidgetItem* addRow(const QByteArray& folder, bool checked, bool missing);
    QListWidgetItem* rowFor(const QByteArray& folder) const;
    void chooseFromRow(QListWidgetItem* item);
    void openChooser();
    void say(const QString& text, bool problem);

    Config& m_config;
    QListWidget* m_list = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_add = nullptr;
};
