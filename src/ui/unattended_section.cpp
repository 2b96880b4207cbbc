#include "ui/unattended_section.h"

#include "settings/autostart_entry.h"
#include "settings/config.h"
#include "ui/panel_style.h"

#include <QCheckBox>
#include <QFutureWatcher>
#include <QLabel>
#include <QPointer>
#include <QSignalBlocker>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

UnattendedSection::UnattendedSection(Config& config, QWidget* parent)
    : QWidget(parent), m_config(config),
      m_startAtLogin(new QCheckBox(u"Start capturing at login"_s)),
      m_notify(new QCheckBox(u"Notify when the signal changes"_s)),
      m_notifyFailure(new QCheckBox(u"Notify when the signal relay stops working"_s)),
      m_keepInTray(new QCheckBox(u"Keep running in the tray when the window is closed"_s)),
      m_problem(new QLabel) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    m_startAtLogin->setToolTip(u"Opens the window and presses Start when you log in to this "
                               u"desktop, with the settings stored here."_s);
    m_startAtLogin->setChecked(autostart::isEnabled());
    connect(m_startAtLogin, &QCheckBox::toggled, this, &UnattendedSection::setStartAtLogin);
    column->addWidget(m_startAtLogin, 0,
                      Qt::AlignLeft); // as wide as its text: that is where it takes clicks

    m_notify->setToolTip(u"A desktop notification for each new signal word, unless the window "
                         u"is in front."_s);
    m_notify->setChecked(config.notifyOnChange());
    connect(m_notify, &QCheckBox::toggled, this,
            [this](bool checked) { m_config.setNotifyOnChange(checked); });
    column->addWidget(m_notify, 0, Qt::AlignLeft);

    m_notifyFailure->setToolTip(
        u"A desktop notification once no answer, a refused upload or nothing sent has lasted two "
        u"capture intervals (at least 5 s), and another when it works again."_s);
    m_notifyFailure->setChecked(config.notifyOnFailure());
    connect(m_notifyFailure, &QCheckBox::toggled, this,
            [this](bool checked) { m_config.setNotifyOnFailure(checked); });
    column->addWidget(m_notifyFailure, 0, Qt::AlignLeft);

    m_keepInTray->setToolTip(u"Closing the window hides it, and the capture goes on; the tray "
                             u"icon's menu shows it again or quits. Where the desktop has no "
                             u"tray, closing the window still ends the program."_s);
    m_keepInTray->setChecked(config.keepRunningInTray());
    connect(m_keepInTray, &QCheckBox::toggled, this,
            [this](bool checked) { m_config.setKeepRunningInTray(checked); });
    column->addWidget(m_keepInTray, 0, Qt::AlignLeft);

    m_problem->setObjectName(u"unattendedProblem"_s);
    m_problem->setWordWrap(true);
    m_problem->setTextFormat(Qt::PlainText); // it names a path
    m_problem->setFont(panel_style::captionFont());
    panel_style::setTextColour(m_problem, panel_style::red());
    m_problem->hide();
    column->addWidget(m_problem);
}

QString UnattendedSection::problem() const {
    return m_problem->text();
}

void UnattendedSection::setStartAtLogin(bool enabled) {
    m_startAtLogin->setEnabled(false); // one change at a time
    auto* watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QString problem = watcher->result();
        m_problem->setText(problem);
        m_problem->setVisible(!problem.isEmpty());
        {
            const QSignalBlocker quiet(m_startAtLogin); // showing the file is no new choice
            m_startAtLogin->setChecked(autostart::isEnabled());
        }
        m_startAtLogin->setEnabled(true);
        Q_EMIT startAtLoginSettled();
    });
    watcher->setFuture(autostart::setEnabled(enabled, autostart::programReference()));
}
