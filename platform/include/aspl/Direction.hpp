// Direction.hpp: which way a stream's audio flows; the values are those of the 'sdir' property.
#pragma once

#include <MacTypes.h>

namespace aspl
{

enum class Direction : UInt32
{
    Output = 0,
    Input = 1,
};

}  // namespace aspl
