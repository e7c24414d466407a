// PropertyTarget: a property as the command line names it, before it is looked up. A plain
// record: the parsed options hold it, ops/PropertyOps resolves it on a session.
#pragma once
#include <cstdint>
#include <string>

namespace halhost
{

struct PropertyTarget
{
    std::string Object;    // ID, UID or name
    std::string Selector;  // four-character code
    std::string Scope = "glob";
    std::uint32_t Element = 0;
};

}  // namespace halhost
