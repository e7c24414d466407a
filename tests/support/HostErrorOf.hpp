// HostErrorOf: the message of the HostError an action throws, checked to carry the expected exit
// code when one is given; "" when it throws none. For the host's tests.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "core/HostError.hpp"

namespace halhost::test
{

inline std::string HostErrorOf(std::optional<ExitCode> expected,
                               const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const HostError& e)
    {
        if (expected)
            EXPECT_EQ(e.Code(), *expected) << e.what();
        return e.what();
    }
    return "";
}

}  // namespace halhost::test
