// UUID.cpp: CFUUID. Constant UUIDs are uniqued by their bytes and immortal; created ones are
// ordinary counted objects. CFEqual compares the bytes either way.
#include "Runtime.hpp"
#include "Unicode.hpp"

#include <array>
#include <cstring>
#include <map>
#include <mutex>

// Holds sixteen UUID bytes in a counted or immortal object that can be built from single bytes, a
// byte struct or text, and read back as bytes or text. The bytes are const, so equality and hash
// cannot change while an object sits in a collection. The constant getter goes through a
// mutex-guarded table and returns one shared pointer per byte pattern, while the create functions
// allocate on each call. Text is parsed into a Key, the ordered array that also serves as the
// table key, and ToBytes turns that into the stored struct.
struct __CFUUID final : standin::CFObject
{
    static constexpr CFTypeID kTypeID = standin::kUUIDTypeID;

    __CFUUID(const CFUUIDBytes& bytes, bool immortal) : CFObject(kTypeID, immortal), Bytes(bytes) {}

    bool Equals(const CFObject& other) const override
    {
        // The cast is unchecked, so other must already be known to be a __CFUUID.
        return std::memcmp(&Bytes, &static_cast<const __CFUUID&>(other).Bytes, sizeof Bytes) == 0;
    }
    // Hashes exactly the bytes that Equals compares, so a constant and a created UUID with equal
    // bytes share a hash.
    CFHashCode Hash() const override { return standin::HashBytes(&Bytes, sizeof Bytes); }

    const CFUUIDBytes Bytes;
};

namespace
{

using Key = std::array<UInt8, 16>;

// Copies in order, so key[0] becomes the first byte of the struct; both are sixteen bytes long.
CFUUIDBytes ToBytes(const Key& key)
{
    CFUUIDBytes bytes;
    std::memcpy(&bytes, key.data(), sizeof bytes);
    return bytes;
}

}  // namespace

extern "C"
{
    CFTypeID CFUUIDGetTypeID(void)
    {
        return __CFUUID::kTypeID;
    }

    CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef,
                                             UInt8 byte0,
                                             UInt8 byte1,
                                             UInt8 byte2,
                                             UInt8 byte3,
                                             UInt8 byte4,
                                             UInt8 byte5,
                                             UInt8 byte6,
                                             UInt8 byte7,
                                             UInt8 byte8,
                                             UInt8 byte9,
                                             UInt8 byte10,
                                             UInt8 byte11,
                                             UInt8 byte12,
                                             UInt8 byte13,
                                             UInt8 byte14,
                                             UInt8 byte15)
    {
        // Never destroyed: constants stay valid through static destruction.
        static std::mutex* mutex = new std::mutex;
        static auto* table = new std::map<Key, const __CFUUID*>;
        const Key key = {byte0, byte1, byte2,  byte3,  byte4,  byte5,  byte6,  byte7,
                         byte8, byte9, byte10, byte11, byte12, byte13, byte14, byte15};
        // The lock spans lookup and insertion, otherwise two threads asking for the same new bytes
        // could each build an object.
        std::lock_guard<std::mutex> lock(*mutex);
        auto found = table->find(key);
        if (found != table->end())
            return found->second;
        // Must be immortal: the table keeps this pointer for good, and a release that freed the
        // object would leave the entry dangling.
        const auto* uuid = new __CFUUID(ToBytes(key), true);
        table->emplace(key, uuid);
        return uuid;
    }

    CFUUIDRef CFUUIDCreateWithBytes(CFAllocatorRef,
                                    UInt8 byte0,
                                    UInt8 byte1,
                                    UInt8 byte2,
                                    UInt8 byte3,
                                    UInt8 byte4,
                                    UInt8 byte5,
                                    UInt8 byte6,
                                    UInt8 byte7,
                                    UInt8 byte8,
                                    UInt8 byte9,
                                    UInt8 byte10,
                                    UInt8 byte11,
                                    UInt8 byte12,
                                    UInt8 byte13,
                                    UInt8 byte14,
                                    UInt8 byte15)
    {
        const Key key = {byte0, byte1, byte2,  byte3,  byte4,  byte5,  byte6,  byte7,
                         byte8, byte9, byte10, byte11, byte12, byte13, byte14, byte15};
        // The table is not consulted, so equal bytes still give a distinct pointer, which the
        // caller owns.
        return new __CFUUID(ToBytes(key), false);
    }

    CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef, CFUUIDBytes bytes)
    {
        return new __CFUUID(bytes, false);
    }

    CFUUIDRef CFUUIDCreateFromString(CFAllocatorRef, CFStringRef uuidStr)
    {
        if (CFGetTypeID(uuidStr) != CFStringGetTypeID())
            return nullptr;
        const std::string& text = standin::StringUtf8(uuidStr);
        // 32 hex digits plus 4 dashes; braces or surrounding spaces are refused.
        if (text.size() != 36)
            return nullptr;
        // Must start zeroed, because the loop shifts each byte's previous value.
        Key key{};
        // Counts hex digits only, so it falls behind i by one at each dash.
        size_t nibble = 0;
        for (size_t i = 0; i < text.size(); ++i)
        {
            if (i == 8 || i == 13 || i == 18 || i == 23)
            {
                if (text[i] != '-')
                    return nullptr;
                continue;
            }
            int value = standin::HexDigitValue(text[i]);
            if (value < 0)
                return nullptr;
            // The first digit of a pair ends up high: for "E6" the byte goes from 0 to 0x0E, then
            // to 0xE6.
            key[nibble / 2] = UInt8(key[nibble / 2] << 4 | value);
            ++nibble;
        }
        return new __CFUUID(ToBytes(key), false);
    }

    CFStringRef CFUUIDCreateString(CFAllocatorRef, CFUUIDRef uuid)
    {
        const auto* u = standin::CastTo<__CFUUID>(uuid);
        if (u == nullptr)
            return nullptr;
        // Output is upper case, while parsing takes either case, so a round trip can change the
        // letters.
        static const char kDigits[] = "0123456789ABCDEF";
        const auto* bytes = reinterpret_cast<const UInt8*>(&u->Bytes);
        std::string text;
        for (int i = 0; i < 16; ++i)
        {
            // Dashes before bytes 4, 6, 8 and 10 land at text positions 8, 13, 18 and 23, where
            // the parser expects them.
            if (i == 4 || i == 6 || i == 8 || i == 10)
                text.push_back('-');
            text.push_back(kDigits[bytes[i] >> 4]);
            text.push_back(kDigits[bytes[i] & 0xF]);
        }
        return standin::MakeStringFromValidUtf8(std::move(text));
    }

    CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid)
    {
        const auto* u = standin::CastTo<__CFUUID>(uuid);
        // A failed cast gives zeroed bytes, which look the same as a UUID made of zeros.
        return u != nullptr ? u->Bytes : CFUUIDBytes{};
    }

}  // extern "C"
