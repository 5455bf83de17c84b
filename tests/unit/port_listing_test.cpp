// The order and shape of the --list-ports lines, whatever platform found the ports.

#include <gtest/gtest.h>

#include <string>

#include "cli/port_listing.h"

namespace talvo {
namespace {

TEST(PortListing, NumbersSortByValueAndComNumbersShowWhereThereIsOne)
{
    testing::internal::CaptureStdout();
    print_port_lines({
        {"COM10", 0, "\\Device\\Serial9"},
        {"COM2", 2, "\\Device\\Serial1"},
        {"COM1", 1, ""},
        {"COM9", 0, "\\Device\\VCP0"},
    });
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "COM1  com1\n"
              "COM2  com2  \\Device\\Serial1\n"
              "COM9  \\Device\\VCP0\n"
              "COM10  \\Device\\Serial9\n");
}

}  // namespace
}  // namespace talvo
