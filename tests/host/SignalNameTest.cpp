// Signals as hal-host's messages name them.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>

#include <string>

#include "core/SignalName.hpp"

namespace halhost
{
namespace
{

// Every standard signal by the C library's own abbreviation: the table has no slip.
TEST(SignalNameTest, NamesEveryStandardSignalAsTheCLibraryDoes)
{
    for (int signal = 1; signal < SIGRTMIN; ++signal)
    {
        const char* abbreviation = sigabbrev_np(signal);
        if (abbreviation == nullptr)
            continue;
        EXPECT_EQ(std::string("SIG") + abbreviation, SignalName(signal)) << signal;
    }
}

TEST(SignalNameTest, AnyOtherIsASignal)
{
    for (const int signal : {0, SIGRTMIN, SIGRTMAX, 200})
        EXPECT_STREQ("a signal", SignalName(signal)) << signal;
}

}  // namespace
}  // namespace halhost
