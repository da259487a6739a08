#pragma once
// The fixed WSL setup guide: prerequisites, six steps with click-by-click sub-steps and commands
// to copy, and a troubleshooting list.
#include <boost/json/object.hpp>

namespace ostrel::gateway::routes {

// The answer off Windows: no guide is needed.
boost::json::object wsl_guide_not_needed();
// The whole guide, with whether a WSL launcher was found.
boost::json::object wsl_setup_guide(bool wsl_detected);

}  // namespace ostrel::gateway::routes
