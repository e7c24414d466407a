// BinaryListBuilder.hpp: binary property lists put together byte by byte, for inputs no writer
// makes (hostile ones) and for values as other writers encode them.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace cftest
{

inline std::string BigEndian(uint64_t value, int size)
{
    std::string out(size_t(size), '\0');
    for (int i = size - 1; i >= 0; --i, value >>= 8)
        out[size_t(i)] = char(value & 0xFF);
    return out;
}

// A binary list of the given encoded objects (2-byte references, 4-byte offsets); objectCount,
// when not 0, is what the trailer claims instead of the true count.
inline std::string BinaryList(const std::vector<std::string>& objects,
                              uint64_t top,
                              uint64_t objectCount = 0)
{
    std::string list = "bplist00";
    std::string table;
    for (const std::string& object : objects)
    {
        table += BigEndian(list.size(), 4);
        list += object;
    }
    uint64_t tableOffset = list.size();
    list += table;
    list += std::string(6, '\0');
    list += char(4);  // offset size
    list += char(2);  // reference size
    list += BigEndian(objectCount != 0 ? objectCount : objects.size(), 8);
    list += BigEndian(top, 8);
    list += BigEndian(tableOffset, 8);
    return list;
}

// An array of up to 14 references.
inline std::string Array(const std::vector<uint16_t>& refs)
{
    std::string out(1, char(0xA0 | refs.size()));
    for (uint16_t ref : refs)
        out += BigEndian(ref, 2);
    return out;
}

// A dictionary of one key and one value.
inline std::string Dict(uint16_t key, uint16_t value)
{
    return std::string(1, char(0xD1)) + BigEndian(key, 2) + BigEndian(value, 2);
}

// An ASCII string of up to 14 bytes.
inline std::string Ascii(const std::string& text)
{
    return std::string(1, char(0x50 | text.size())) + text;
}

// An integer in 8 bytes (two's complement), or in 16 as writers put unsigned values above
// INT64_MAX (the high 8 bytes zero).
inline std::string Int64(int64_t value)
{
    return "\x13" + BigEndian(uint64_t(value), 8);
}
inline std::string UInt128(uint64_t value)
{
    return "\x14" + std::string(8, '\0') + BigEndian(value, 8);
}

// A date: seconds since 2001-01-01 UTC as a big-endian double.
inline std::string Date(double absoluteTime)
{
    uint64_t bits = 0;
    static_assert(sizeof bits == sizeof absoluteTime);
    std::memcpy(&bits, &absoluteTime, sizeof bits);
    return "\x33" + BigEndian(bits, 8);
}

// A keyed-archive UID in one byte.
inline std::string Uid(uint8_t value)
{
    return "\x80" + std::string(1, char(value));
}

const std::string kTrue = "\x09";

}  // namespace cftest
