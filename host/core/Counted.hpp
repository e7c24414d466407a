// Counted: a count and its noun as a sentence says it ("1 gap", "2 gaps", "0 gaps"). Anyone may
// call it.
#pragma once
#include <cstdint>
#include <string>

namespace halhost
{

// `count` and `one` when it is 1, else `count` and `many`.
std::string Counted(std::uint64_t count, const char* one, const char* many);

}  // namespace halhost
