// DecimalText: a double as printf's %g writes it with a given number of significant digits, the
// one way the host's reports and property values show a double. Pure; any thread.
#pragma once
#include <string>

namespace halhost
{

// `value` with at most `significant` significant digits (6 is plain %g; 17 gives any double
// back exactly when read again).
std::string DecimalText(double value, int significant);

}  // namespace halhost
