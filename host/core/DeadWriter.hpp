// DeadWriter: temporary files that carry their writer's process id in their name, so that one
// left by a writer that died (kill -9 between write and rename) can be told from one still being
// written, and removed. Anyone may call it.
#pragma once
#include <filesystem>
#include <functional>
#include <string>

namespace halhost
{

// Whether `pidText` (decimal digits) names a process that no longer exists. False for anything
// else, and for a process of another user (it exists).
bool WriterIsGone(const std::string& pidText);

// Removes the files of `folder` for which `writerOf` (given a file name) returns a writer's pid
// text that WriterIsGone; names it returns "" for are not temporaries. Errors are ignored: what
// is left is only space.
void RemoveDeadWritersFiles(const std::filesystem::path& folder,
                            const std::function<std::string(const std::string&)>& writerOf);

}  // namespace halhost
