#pragma once

#include "pipeline_stage.h"

#include <optional>

// What a user would script instead of the program: a screen grabber piped into curl.

// runs rounds (after one left out) of grabCommand piped into curl posting the frame to the
// analyze endpoint, each timed inside one bash process with $EPOCHREALTIME (no extra process per
// round for the clock or the capture time, so the loop is as fast as such a script gets). label
// names the pipeline in what is printed; nothing when tool or curl is not installed.
std::optional<Stats> measureShell(const Stage& stage, QSize size, const QString& label,
                                  const QString& tool, const QString& grabCommand, int runs);
