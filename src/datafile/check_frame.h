// --check's judgement of one command line that its name reaches: the frame it sends,
// built as a run builds it, and each fault of the line, said once, in the terms of
// what the author meant.
#pragma once

#include <string>

#include "datafile/check_report.h"
#include "datafile/lines.h"

namespace talvo {

// Adds the line's frame and its problems to the report, under name.
void check_command(Report& report, const LookupLine& line, const std::string& name);

}  // namespace talvo
