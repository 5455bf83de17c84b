// --check's findings on the lines that the lookup never examines as lines of their
// own, each with why (why_unread: the same cause that the reasons of "not found" give).
#pragma once

#include "datafile/check_report.h"
#include "datafile/unread.h"

namespace talvo {

void check_unread_lines(Report& report, const DataSurvey& survey);

}  // namespace talvo
