// TestBundles: where the host harness finds the bundles it loads and the companion it
// registers, and a copy of that companion under another path. Part of the host harness.
#pragma once
#include <filesystem>
#include <string>

namespace halhost::test
{

// Our built bundle.
std::string QuendrelBundle();

// The kit's SinewaveDevice example, built unmodified beside our bundle.
std::string SinewaveBundle();

// The example companion application the demo registers.
std::string CompanionApp();

// The example companion's contents at folder/subfolder/"Quendrel Companion.app" (a second
// companion, or one the test may move or delete); returns its path.
std::string CopyOfCompanion(const std::filesystem::path& folder, const std::string& subfolder);

}  // namespace halhost::test
