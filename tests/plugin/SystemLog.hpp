// SystemLog: replaces syslog for the test process and keeps the lines, so a test can see what
// would have gone to the system log.
#pragma once

#include <string>
#include <vector>

namespace quendrel::test
{

// The lines logged since the last call, formatted.
std::vector<std::string> TakeSystemLogLines();

}  // namespace quendrel::test
