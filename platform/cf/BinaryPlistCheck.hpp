// BinaryPlistCheck.hpp: a structural check of binary property lists before libplist sees them
// (internal). It parses no values; it only proves that the trailer, the offset table and every
// object reachable from the top lie inside the data, that references are in range, that
// dictionary keys are strings, that strings hold no NUL and no lone surrogate (libplist 2.2
// cuts or drops those silently, and aborts on a UTF-16 NUL), and that the object graph has no
// cycle, no nesting deeper than kMaxPlistDepth and no expansion beyond kMaxPlistObjects
// (libplist copies a shared object at every reference: 30 levels of doubling take it past 6 GB).
#pragma once
#include <cstddef>
#include <cstdint>

namespace standin
{

constexpr int kMaxPlistDepth = 512;
constexpr uint64_t kMaxPlistObjects = uint64_t(1) << 20;

// nullptr when the list may be handed to libplist, else why it is refused.
const char* CheckBinaryPlist(const uint8_t* bytes, size_t length);

}  // namespace standin
