// For a test program whose tests open connections: every test runs in a network of
// the program's own (enter_own_network, loopback.h), entered before the first test;
// where the system allows no such network, every test is skipped, saying why.
//
//   testing::Environment* const own_network =
//       testing::AddGlobalTestEnvironment(new talvo::test::OwnNetwork);
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "loopback.h"

namespace talvo::test {

class OwnNetwork : public testing::Environment {
public:
    void SetUp() override
    {
        const std::string why = enter_own_network();
        if (!why.empty()) GTEST_SKIP() << "no network of the test's own: " << why;
    }
};

}  // namespace talvo::test
