/*
 * Lets the user choose the folders that receive the signal file; the list stored in Config is the
 * record of the choice, and the rows are a view of it. The constructor lists the stored folders
 * and starts a search on a worker thread; when that finishes, the rows are rebuilt from its result
 * and from the choice as it stands then. A check box changed by the user or by addFolder raises
 * itemChanged, and chooseFromRow writes the setting. Code that fills the list must therefore not
 * raise that signal.
 */
#include "ui/terminals_section.h"

#include "settings/config.h"
#include "terminals/native_path.h"
#include "terminals/signal_file.h"
#include "terminals/terminal_search.h"
#include "ui/panel_style.h"
#include "ui/panel_text.h"

#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent>

using namespace Qt::StringLiterals;

namespace {

constexpr int kFolderRole = Qt::UserRole;
constexpr int kMissingRole = Qt::UserRole + 1;

QByteArray parentOf(const QByteArray& path) {
    return path.left(path.lastIndexOf('/'));
}

QByteArray nameOf(const QByteArray& path) {
    return path.mid(path.lastIndexOf('/') + 1);
}

// A terminal in a Wine prefix reads as its prefix and user, which is what tells terminals apart;
// any other folder as its path. The whole path is the row's tooltip.
QString rowText(const QByteArray& folder) {
    static const QByteArray users = "/drive_c/users/";
    const qsizetype at = folder.indexOf(users);
    const qsizetype userEnd = folder.indexOf('/', at + users.size());
    // A path without the users part has at -1, which makes userEnd meaningless, so at is tested
    // too; 0 would leave an empty prefix. "/p/drive_c/users/u/AppData/MetaQuotes/Terminal/Common"
    // has at 2 and splits into the prefix "/p" and the user "u".
    if (at <= 0 || userEnd < 0 || !folder.endsWith("/MetaQuotes/Terminal/Common"))
        return displayPath(folder);
    const QByteArray user = folder.mid(at + users.size(), userEnd - at - users.size());
    return u"%1  (user %2)"_s.arg(displayPath(folder.left(at)), displayPath(user, {}));
}

} // namespace

// What the worker brings back. chosen and chosenExist run in parallel, and the list that was
// looked at travels along because the stored one may change before the result is shown.
struct TerminalsSection::Survey {
    TerminalSearch search;
    QList<QByteArray> chosen;
    QList<bool> chosenExist;
};

TerminalsSection::TerminalsSection(Config& config, QWidget* parent)
    : QWidget(parent), m_config(config) {
    setObjectName(u"terminalsSection"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* intro = new QLabel(u"The signal file is written into the Files folder of every checked "
                             u"terminal, and always into the program's own folder."_s);
    intro->setWordWrap(true);
    column->addWidget(intro);

    auto* own = new QCheckBox(displayPath(alwaysWrittenFolder()) + u"  (always written)"_s);
    own->setObjectName(u"alwaysWritten"_s);
    own->setChecked(true);
    own->setEnabled(false);
    column->addWidget(own);

    m_list = new QListWidget;
    m_list->setObjectName(u"terminals"_s);
    m_list->setAccessibleName(u"Terminals"_s);
    m_list->setTextElideMode(Qt::ElideMiddle);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff); // long paths elide instead
    m_list->setMinimumHeight(110);
    connect(m_list, &QListWidget::itemChanged, this, &TerminalsSection::chooseFromRow);
    column->addWidget(m_list, 1);

    auto* line = new QHBoxLayout;
    m_status = new QLabel;
    m_status->setObjectName(u"terminalsStatus"_s);
    m_status->setWordWrap(true);
    m_status->setTextFormat(Qt::PlainText); // it names folders
    m_status->setFont(panel_style::captionFont());
    m_add = new QPushButton(u"Add folder\u2026"_s);
    connect(m_add, &QPushButton::clicked, this, &TerminalsSection::openChooser);
    line->addWidget(m_status, 1);
    line->addWidget(m_add, 0, Qt::AlignTop);
    column->addLayout(line);

    // Until the search is done, the stored choice as it is.
    for (const QByteArray& folder : m_config.terminalFolders())
        addRow(folder, true, false);
    say(u"Looking for terminals in Wine prefixes\u2026"_s, false);
    startSearch();
}

// Two levels up from the signal file: a default path of "/x/Common/Files/name" gives "/x/Common",
// the level addFolder also stores.
QByteArray TerminalsSection::alwaysWrittenFolder() {
    return parentOf(parentOf(QFile::encodeName(SignalFile::defaultPath())));
}

// On a worker: the search and a look at each chosen folder.
TerminalsSection::Survey TerminalsSection::survey(QList<QByteArray> chosen) {
    Survey result;
    result.search = searchUserTerminals();
    result.chosen = chosen;
    result.chosenExist = foldersExist(chosen);
    return result;
}

void TerminalsSection::startSearch() {
    // Connected before setFuture, so that the finish of even a very quick search is seen.
    // deleteLater leaves the watcher alive until control is back in the event loop, so its result
    // can still be read below.
    auto* watcher = new QFutureWatcher<Survey>(this);
    connect(watcher, &QFutureWatcher<Survey>::finished, this, [this, watcher] {
        watcher->deleteLater();
        showSurvey(watcher->result());
        Q_EMIT searched();
    });
    // survey is static and gets its own copy of the list, so the worker touches neither the
    // widgets nor m_config.
    watcher->setFuture(QtConcurrent::run(&TerminalsSection::survey, m_config.terminalFolders()));
}

void TerminalsSection::showSurvey(const Survey& result) {
    const QList<QByteArray> chosen = m_config.terminalFolders(); // the user may have changed it
    const QSignalBlocker quiet(m_list);                          // showing is no choosing
    m_list->clear();
    for (const QByteArray& folder : result.search.commonFolders)
        addRow(folder, chosen.contains(folder), false);
    for (const QByteArray& folder : chosen) {
        if (rowFor(folder))
            continue;
        // Only a folder the worker looked at can be called missing. Had it surveyed A and B and
        // found only A, B is marked; a C chosen meanwhile has index -1 and is listed without the
        // mark.
        const qsizetype surveyed = result.chosen.indexOf(folder);
        addRow(folder, true, surveyed >= 0 && !result.chosenExist.value(surveyed));
    }

    const qsizetype found = result.search.commonFolders.size();
    QString text = found == 0 ? u"No terminal found in the usual Wine prefixes; use \u201CAdd "
                                u"folder\u2026\u201D for one elsewhere."_s
                   : found == 1 ? u"1 terminal found in Wine prefixes."_s
                                : u"%1 terminals found in Wine prefixes."_s.arg(found);
    if (result.search.cutShort)
        text += u" The search stopped early; add any that is not listed."_s;
    say(text, false);
}

QListWidgetItem* TerminalsSection::addRow(const QByteArray& folder, bool checked, bool missing) {
    auto* item = new QListWidgetItem(rowText(folder) + (missing ? u"  (missing)"_s : QString()));
    item->setData(kFolderRole, folder);
    item->setData(kMissingRole, missing);
    item->setToolTip(panel_text::plainToolTip(displayPath(folder, {})));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    if (missing)
        item->setForeground(panel_style::red());
    // The item joins the list only once its data and check state are set: until then it belongs to
    // no list and itemChanged is not emitted. So adding a row never writes the setting.
    m_list->addItem(item);
    return item;
}

// Compares raw bytes, so "/x" and "/x/" count as different folders; addFolder trims trailing
// slashes before it asks.
QListWidgetItem* TerminalsSection::rowFor(const QByteArray& folder) const {
    for (int row = 0; row < m_list->count(); ++row) {
        if (m_list->item(row)->data(kFolderRole).toByteArray() == folder)
            return m_list->item(row);
    }
    return nullptr;
}

// itemChanged comes for other changes to a row too, not only its check box, so this works from the
// state and not from a toggle: removing first and then appending keeps a folder in the list once,
// however often it runs. Stored folders without a row stay untouched.
void TerminalsSection::chooseFromRow(QListWidgetItem* item) {
    const QByteArray folder = item->data(kFolderRole).toByteArray();
    QList<QByteArray> chosen = m_config.terminalFolders();
    chosen.removeAll(folder);
    if (item->checkState() == Qt::Checked)
        chosen.append(folder);
    m_config.setTerminalFolders(chosen);
}

void TerminalsSection::openChooser() {
    auto* chooser = new QFileDialog(this, u"Add a terminal's common folder"_s);
    chooser->setObjectName(u"folderChooser"_s);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setFileMode(QFileDialog::Directory);
    chooser->setOption(QFileDialog::ShowDirsOnly);
    chooser->setOption(QFileDialog::DontUseNativeDialog); // hidden prefixes must be reachable
    chooser->setFilter(QDir::AllDirs | QDir::Hidden | QDir::NoDotAndDotDot);
    chooser->setDirectory(QDir::homePath());
    connect(chooser, &QFileDialog::fileSelected, this,
            [this](const QString& folder) { addFolder(QFile::encodeName(folder)); });
    chooser->open();
}

void TerminalsSection::addFolder(const QByteArray& picked) {
    QByteArray folder = picked;
    // "/x/Common/Files/" becomes "/x/Common/Files" and then "/x/Common"; a lone "/" is kept. This
    // comes before the checks below so that they, and the stored setting, see one spelling.
    while (folder.size() > 1 && folder.endsWith('/'))
        folder.chop(1);
    if (nameOf(folder) == "Files" && nameOf(parentOf(folder)) == "Common")
        folder = parentOf(folder);

    if (!folder.startsWith('/') || !foldersExist({folder}).value(0)) {
        say(u"%1 is not a folder that can be used; nothing was added."_s.arg(displayPath(folder)),
            true);
        return;
    }
    if (folder == alwaysWrittenFolder()) {
        say(u"%1 is always written; nothing was added."_s.arg(displayPath(folder)), false);
        return;
    }
    QListWidgetItem* item = rowFor(folder);
    // Added unchecked so that the next call is a real change: setting the state a row already has
    // emits nothing, and the setting would not be written.
    if (!item)
        item = addRow(folder, false, false);
    item->setCheckState(Qt::Checked); // writes the setting
    m_list->setCurrentItem(item);
    m_list->scrollToItem(item);
    say(u"Added %1."_s.arg(displayPath(folder)), false);
}

void TerminalsSection::say(const QString& text, bool problem) {
    m_status->setText(text);
    panel_style::setTextColour(m_status,
                               problem ? panel_style::red() : panel_style::secondaryText());
}
