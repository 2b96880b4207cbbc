#include "capture/grab_failure_log.h"

#include "core/console_line.h"

using namespace Qt::StringLiterals;

void GrabFailureLog::tell(const QString& line, bool framed) {
    if (!line.isEmpty()) {
        if (line != m_line)
            consoleLine(chartText(m_chart, line));
        m_line = line;
    } else if (framed && !m_line.isEmpty()) {
        consoleLine(chartText(m_chart, u"Screen capture works again."_s));
        m_line.clear();
    }
}
