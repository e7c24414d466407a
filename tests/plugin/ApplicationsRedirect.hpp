// The applications folder as this test process sees it: its own opendir and open, which the
// dlopen'd bundle's calls reach too (the binary exports them), send the product's applications
// folder and every path below it to a folder the test names. Other paths are untouched, and the
// calls allocate nothing, so the failing-allocation counts of the factory's build stay its own.
#pragma once
#include <string>

namespace quendrel::test
{

// From now on the applications folder is `folder` for this process. Call while one thread runs,
// before the code under test looks.
void RedirectApplications(const std::string& folder);

}  // namespace quendrel::test
