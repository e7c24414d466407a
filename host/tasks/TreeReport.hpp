// TreeReport: the object tree as `info` prints it, as readable text or as JSON. Pure
// formatting of an ObjectTree copy; any thread.
#pragma once
#include <string>

#include "core/BundleInfo.hpp"
#include "props/ObjectTree.hpp"

namespace halhost
{

std::string TreeText(const BundleInfo& bundle, const ObjectTree& tree);
std::string TreeJson(const BundleInfo& bundle, const ObjectTree& tree);

}  // namespace halhost
