// src/presence/Presence.hpp
// The presence probes, all in one include: the Presence result and Combine, the probe record,
// the visibility rule, the bundle probe, the applications scan, the app path rule and the
// default disk probes. Everything here is stateless apart from VisibilityRule, which its
// owner guards.
#pragma once
#include "presence/AppPathRules.hpp"
#include "presence/ApplicationsScan.hpp"
#include "presence/BundleProbe.hpp"
#include "presence/DiskProbe.hpp"
#include "presence/PresenceProbe.hpp"
#include "presence/PresenceResult.hpp"
#include "presence/VisibilityRule.hpp"
