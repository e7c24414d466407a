// src/presence/PresenceProbe.hpp
// PresenceProbe: the two looks the presence watcher takes, as replaceable functions.
// DiskProbe() gives the real ones; tests and LoopOptions may supply others.
#pragma once
#include <functional>
#include <string>

#include "presence/PresenceResult.hpp"

namespace quendrel
{

struct PresenceProbe
{
    // Probes one application bundle by path; may be empty.
    std::function<Presence(const std::string& bundlePath)> Bundle;
    // Probes the default installation folder; may be empty.
    // Declared last, so destroyed first.
    std::function<Presence()> Applications;
};

}  // namespace quendrel
