// Runs of the built tool as a table: each row's arguments, standard output and status.
#pragma once

#include <gtest/gtest.h>

#include "processes.h"

namespace talvo::test {

// Runs the tool with each row's arguments and compares its whole standard output and
// its status; a failure names the row by its arguments.
template <typename Rows> void expect_runs(const Rows& rows)
{
    for (const RunCase& row : rows) {
        SCOPED_TRACE(shown_args(row.args));
        const ToolRun run = run_tool(row.args);
        EXPECT_EQ(run.out, row.out);
        EXPECT_EQ(run.status, row.status);
    }
}

}  // namespace talvo::test
