/*
 * Stacks titled groups of settings above a Close button. The sections get the caller's Config by
 * reference, so it must outlive the dialog.
 */
#include "ui/preferences_dialog.h"

#include "ui/capture_checks_section.h"
#include "ui/terminals_section.h"
#include "ui/unattended_section.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

PreferencesDialog::PreferencesDialog(Config& config, QWidget* parent)
    : QDialog(parent), m_config(config) {
    setWindowTitle(u"Preferences"_s);
    setObjectName(u"preferences"_s);
    setMinimumWidth(640); // room for the folders of Wine prefixes

    auto* root = new QVBoxLayout(this);
    // Must exist before the first addSection(), which appends to it. Its stretch of 1 below gives
    // it the spare height, and the buttons keep theirs.
    m_sections = new QVBoxLayout;
    m_sections->setSpacing(12);
    root->addLayout(m_sections, 1);

    // Sections, in the order the user sees them.
    addSection(u"Terminals"_s, new TerminalsSection(m_config));
    addSection(u"What is sent"_s, new CaptureChecksSection(m_config));
    addSection(u"Running unattended"_s, new UnattendedSection(m_config));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    // The Close button has the reject role, so a click on it arrives as rejected().
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    root->addWidget(buttons);
}

// Takes over section: the layouts make it a child of the group, and the group a child of the
// dialog.
void PreferencesDialog::addSection(const QString& title, QWidget* section) {
    auto* group = new QGroupBox(title);
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(10, 4, 10, 6);
    layout->addWidget(section);
    m_sections->addWidget(group);
}
