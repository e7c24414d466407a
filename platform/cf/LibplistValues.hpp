// LibplistValues.hpp: exact dates and unsigned integers through libplist 2.2 (internal).
// Its public accessors truncate dates to 32-bit seconds and cannot tell an unsigned integer
// above INT64_MAX from a negative one; its binary form carries both exactly, so these helpers
// go through a one-object binary list.
#pragma once
#include <plist/plist.h>

#include <cstdint>

namespace standin
{

// The date as seconds since 2001-01-01 UTC; false when the node is not a date.
bool ReadPlistDate(plist_t node, double* absoluteTime);
plist_t MakePlistDate(double absoluteTime);

// True when the integer node holds an unsigned value above INT64_MAX.
bool IsPlistUnsignedAboveInt64(plist_t node);
plist_t MakePlistUnsigned(uint64_t value);

}  // namespace standin
