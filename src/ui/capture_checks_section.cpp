/*
 * Shows one capture preference as a check box: the box starts from the Config value, and each
 * toggle is written straight back to it. The section keeps a reference to the Config, which must
 * outlive it.
 */
#include "ui/capture_checks_section.h"

#include "settings/config.h"

#include <QCheckBox>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

CaptureChecksSection::CaptureChecksSection(Config& config, QWidget* parent)
    : QWidget(parent), m_config(config),
      m_sendNothing(
          new QCheckBox(u"Send nothing while another window covers the capture region"_s)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_sendNothing->setObjectName(u"sendNothingWhenCovered"_s);
    m_sendNothing->setToolTip(u"For a region picked on the screen: while another window lies over "
                              u"it, no picture is uploaded and the signal file keeps its last "
                              u"word. A region picked inside a window is captured even when "
                              u"covered."_s);
    // Set before the connection below, so showing the stored value does not write it back.
    m_sendNothing->setChecked(config.sendNothingWhenCovered());
    connect(m_sendNothing, &QCheckBox::toggled, this,
            [this](bool checked) { m_config.setSendNothingWhenCovered(checked); });
    // The layout gives the box, created without a parent, to this widget.
    column->addWidget(m_sendNothing, 0, Qt::AlignLeft);
}
