#include "ui/settings_section.h"

#include "settings/config.h"
#include "ui/interval_stepper.h"
#include "ui/panel_style.h"
#include "ui/panel_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

QLineEdit* field(const QString& name) {
    auto* field = new QLineEdit;
    field->setPlaceholderText(name);
    field->setAccessibleName(name);
    field->setClearButtonEnabled(false);
    return field;
}

} // namespace

SettingsSection::SettingsSection(Config& config, QWidget* parent)
    : QGroupBox(u"Configuration"_s, parent), m_config(config), m_chart(&config) {
    auto* column = panel_style::groupLayout<QVBoxLayout>(this);
    column->setSpacing(10);

    const auto row = [&](const QString& text, QWidget* control) {
        auto* line = new QHBoxLayout;
        QLabel* name = panel_style::fixedLabel(text, 100, Qt::AlignRight);
        name->setBuddy(control);
        line->addWidget(name);
        line->addWidget(control, 1);
        column->addLayout(line);
        return line;
    };

    m_serverUrl = field(u"Server URL"_s);
    connect(m_serverUrl, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_config.setServerURL(text);
        Q_EMIT serverEdited();
    });
    row(u"Server URL:"_s, m_serverUrl);

    m_accountId = field(u"Account ID"_s);
    connect(m_accountId, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_config.setAccountID(text);
        Q_EMIT credentialsEdited();
    });
    row(u"Account ID:"_s, m_accountId);

    m_apiKey = field(u"API Key"_s);
    m_apiKey->setEchoMode(QLineEdit::Password);
    connect(m_apiKey, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_config.setApiKey(text);
        Q_EMIT credentialsEdited();
    });
    row(u"API Key:"_s, m_apiKey);

    m_interval = field(u"Interval"_s);
    m_interval->setFixedWidth(80);
    // Read when the edit is committed (Return, or focus moving on), so a number typed key by key
    // is never stored half-typed; text that is no number leaves the setting as it was.
    connect(m_interval, &QLineEdit::editingFinished, this, &SettingsSection::commitInterval);
    m_stepper = new IntervalStepper;
    m_stepper->setFixedSize(50, m_interval->sizeHint().height());
    m_stepper->setAccessibleName(u"Interval Stepper"_s);
    connect(m_stepper, &IntervalStepper::stepped, this, [this](int steps) {
        commitInterval(); // the stepper's buttons take no focus, so a typed value is still open
        m_chart->setIntervalSec(panel_text::steppedInterval(m_chart->intervalSec(), steps));
        showInterval();
    });
    auto* intervalRow = row(u"Interval (sec):"_s, m_interval);
    intervalRow->setStretch(1, 0);
    intervalRow->addWidget(m_stepper);
    intervalRow->addStretch(1);
}

void SettingsSection::setChartConfig(Config& chart) {
    m_chart = &chart;
    showInterval();
}

void SettingsSection::showSettings() {
    if (m_serverUrl->text() != m_config.serverURL())
        m_serverUrl->setText(m_config.serverURL());
    if (m_accountId->text() != m_config.accountID())
        m_accountId->setText(m_config.accountID());
    showApiKey();
    showInterval();
}

void SettingsSection::showApiKey() {
    // Only a different value is shown: what the user is typing has already been stored, so a
    // notice of it must not move the cursor.
    const QString key = m_config.apiKey();
    if (m_apiKey->text() != key)
        m_apiKey->setText(key);
}

void SettingsSection::commitInterval() {
    if (const auto seconds = panel_text::parseInterval(m_interval->text(), QLocale()))
        m_chart->setIntervalSec(*seconds);
    showInterval();
}

void SettingsSection::showInterval() {
    const double seconds = m_chart->intervalSec();
    m_interval->setText(panel_text::intervalText(seconds, QLocale()));
    m_stepper->setValue(seconds);
}
