// BundleInfo: what a plug-in bundle's Info.plist says about it, as a plain record. Read by
// session/BundleLoader; shown by the tree report and the commands.
#pragma once
#include <filesystem>
#include <string>

namespace halhost
{

struct BundleInfo
{
    std::filesystem::path Bundle;
    std::string Identifier;     // CFBundleIdentifier
    std::string Executable;     // CFBundleExecutable (a plain file name)
    std::string FactoryUUID;    // from CFPlugInTypes
    std::string FactorySymbol;  // from CFPlugInFactories
    bool NetworkAsked = false;  // AudioServerPlugIn_Network is true: the sandbox allows the network
};

}  // namespace halhost
