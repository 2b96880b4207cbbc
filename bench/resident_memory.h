#pragma once

#include <QtGlobal>

// VmRSS of this process in kB; 0 when /proc cannot tell.
qint64 residentKb();
