// LibplistValues.cpp: one-object binary lists that carry libplist's exact date and integer forms.
#include "LibplistValues.hpp"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace standin
{

namespace
{

constexpr size_t kHeaderSize = 8;  // "bplist00"; the single object follows at offset 8

// The node written alone as a binary list; empty on failure.
std::vector<uint8_t> WriteAlone(plist_t node)
{
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &bytes, &length);
    std::vector<uint8_t> out;
    if (bytes != nullptr)
        out.assign(bytes, bytes + length);
    plist_to_bin_free(bytes);
    return out;
}

// A binary list holding one object (marker byte and payload), parsed back by libplist.
plist_t ParseAlone(const uint8_t* object, size_t objectSize)
{
    std::vector<uint8_t> list(kHeaderSize + objectSize + 1 + 32, 0);
    std::memcpy(list.data(), "bplist00", kHeaderSize);
    std::memcpy(list.data() + kHeaderSize, object, objectSize);
    size_t tableOffset = kHeaderSize + objectSize;
    list[tableOffset] = uint8_t(kHeaderSize);  // the one offset
    uint8_t* trailer = list.data() + tableOffset + 1;
    trailer[6] = 1;   // offset size
    trailer[7] = 1;   // reference size
    trailer[15] = 1;  // one object; the top object is object 0
    trailer[31] = uint8_t(tableOffset);
    plist_t node = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(list.data()), uint32_t(list.size()), &node);
    return node;
}

}  // namespace

bool ReadPlistDate(plist_t node, double* absoluteTime)
{
    if (plist_get_node_type(node) != PLIST_DATE)
        return false;
    std::vector<uint8_t> bytes = WriteAlone(node);
    if (bytes.size() < kHeaderSize + 9 || bytes[kHeaderSize] != 0x33)
        return false;
    uint64_t bits = 0;
    for (int i = 1; i <= 8; ++i)
        bits = bits << 8 | bytes[kHeaderSize + i];
    std::memcpy(absoluteTime, &bits, sizeof bits);
    return true;
}

plist_t MakePlistDate(double absoluteTime)
{
    uint64_t bits;
    std::memcpy(&bits, &absoluteTime, sizeof bits);
    uint8_t object[9] = {0x33};
    for (int i = 8; i >= 1; --i, bits >>= 8)
        object[i] = uint8_t(bits);
    return ParseAlone(object, sizeof object);
}

bool IsPlistUnsignedAboveInt64(plist_t node)
{
    if (plist_get_node_type(node) != PLIST_UINT)
        return false;
    uint64_t value = 0;
    plist_get_uint_val(node, &value);
    if (value <= uint64_t(INT64_MAX))
        return false;
    // libplist writes its unsigned form as a 16-byte integer and a negative one in 8 bytes.
    std::vector<uint8_t> bytes = WriteAlone(node);
    return bytes.size() > kHeaderSize && bytes[kHeaderSize] == 0x14;
}

plist_t MakePlistUnsigned(uint64_t value)
{
    uint8_t object[17] = {0x14};
    for (int i = 16; i >= 9; --i, value >>= 8)
        object[i] = uint8_t(value);
    return ParseAlone(object, sizeof object);
}

}  // namespace standin
