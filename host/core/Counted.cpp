/*
 * Joins a number and its noun, singular for exactly 1.
 */
#include "core/Counted.hpp"

namespace halhost
{

std::string Counted(std::uint64_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace halhost
