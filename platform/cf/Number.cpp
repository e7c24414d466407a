// Number.cpp: CFNumber (signed 64-bit, unsigned above INT64_MAX, or double) and CFBoolean.
#include "Runtime.hpp"

#include <cmath>
#include <cstring>
#include <limits>

namespace
{

// Selects which union member of __CFNumber is live. Unsigned is kept for values above INT64_MAX,
// so an integer has one possible kind: 5 is Signed even when it came from a uint64_t.
enum class Kind
{
    Signed,
    Unsigned,
    Float
};

// The stored form of each CFNumberType: width in bytes and whether it is floating point.
struct TypeInfo
{
    // One name per width: long, long long, CFIndex and NSInteger become kCFNumberSInt64Type, so
    // later switches need just six cases.
    CFNumberType canonical;
    int bytes;
    bool isFloat;
};

// Folds the aliases of CFNumberType into the fixed-width names. An unknown type returns false and
// leaves *info unset, so callers must test the result before reading it.
bool LookUp(CFNumberType type, TypeInfo* info)
{
    switch (type)
    {
        case kCFNumberSInt8Type:
        case kCFNumberCharType:
            *info = {kCFNumberSInt8Type, 1, false};
            return true;
        case kCFNumberSInt16Type:
        case kCFNumberShortType:
            *info = {kCFNumberSInt16Type, 2, false};
            return true;
        case kCFNumberSInt32Type:
        case kCFNumberIntType:
            *info = {kCFNumberSInt32Type, 4, false};
            return true;
        case kCFNumberSInt64Type:
        case kCFNumberLongType:
        case kCFNumberLongLongType:
        case kCFNumberCFIndexType:
        case kCFNumberNSIntegerType:
            *info = {kCFNumberSInt64Type, 8, false};
            return true;
        case kCFNumberFloat32Type:
        case kCFNumberFloatType:
            *info = {kCFNumberFloat32Type, 4, true};
            return true;
        case kCFNumberFloat64Type:
        case kCFNumberDoubleType:
        case kCFNumberCGFloatType:
            *info = {kCFNumberFloat64Type, 8, true};
            return true;
        default:
            return false;
    }
}

// Converts to integer type T, writes the result even when it is inexact, and returns true just
// when nothing was lost. For int8_t, 300 stores 127 and returns false, 2.75 stores 2 and returns
// false, and 100 stores 100 and returns true.
template <class T>
bool StoreInteger(long double value, void* out)
{
    // Out of range: clamp, and report the loss.
    constexpr auto lo = (long double)std::numeric_limits<T>::min();
    constexpr auto hi = (long double)std::numeric_limits<T>::max();
    T result;
    bool exact = true;
    // NaN has to be caught first: it compares false with both bounds and would otherwise reach the
    // cast to T, which is undefined for it.
    if (std::isnan(value))
    {
        result = 0;
        exact = false;
    }
    else if (value < lo)
    {
        result = std::numeric_limits<T>::min();
        exact = false;
    }
    else if (value > hi)
    {
        result = std::numeric_limits<T>::max();
        exact = false;
    }
    else
    {
        // The cast drops any fraction toward zero; widening the result again and comparing shows
        // whether there was one.
        result = T(value);
        exact = (long double)result == value;
    }
    // Copying bytes puts no alignment demand on the caller's buffer.
    std::memcpy(out, &result, sizeof result);
    return exact;
}

}  // namespace

struct __CFNumber final : standin::CFObject
{
    static constexpr CFTypeID kTypeID = standin::kNumberTypeID;

    __CFNumber(CFNumberType type, Kind kind) : CFObject(kTypeID), Type(type), ValueKind(kind) {}

    // Every stored value is exact as a long double (64-bit mantissa on x86-64 and an exact
    // widening elsewhere for doubles), which makes cross-kind comparison simple.
    long double Wide() const
    {
        switch (ValueKind)
        {
            case Kind::Signed:
                return (long double)Signed;
            case Kind::Unsigned:
                return (long double)Unsigned;
            case Kind::Float:
                return (long double)Float;
        }
        return 0;
    }

    bool Equals(const CFObject& other) const override
    {
        const auto& that = static_cast<const __CFNumber&>(other);
        // NaN is unequal to itself under ==, so without this test a NaN number would not equal
        // itself.
        if (ValueKind == Kind::Float && that.ValueKind == Kind::Float && std::isnan(Float) &&
            std::isnan(that.Float))
            return true;
        // Integers compare without widening. Different kinds cannot be equal, since Unsigned
        // starts above the Signed range.
        if (ValueKind != Kind::Float && that.ValueKind != Kind::Float)
            return ValueKind == that.ValueKind &&
                   (ValueKind == Kind::Signed ? Signed == that.Signed : Unsigned == that.Unsigned);
        // At least one side is a double here, so 1 and 1.0 come out equal through the wide value.
        return Wide() == that.Wide();
    }

    CFHashCode Hash() const override
    {
        // Equal values hash alike whatever their kind: integral values hash as integers.
        long double wide = Wide();
        // Both 3 and 3.0 take this path and hash as the integer 3, while 2.5 falls through to the
        // bytes of its double.
        if (std::isfinite(wide) && wide == std::floor(wide))
        {
            // The upper bound is exclusive because 2^63 does not fit int64_t; values from there up
            // to 2^64 take the unsigned cast below.
            if (wide >= -0x1p63L && wide < 0x1p63L)
                return CFHashCode(int64_t(wide));
            if (wide >= 0 && wide < 0x1p64L)
                return CFHashCode(uint64_t(wide));
        }
        return standin::HashBytes(&Float, sizeof Float);
    }

    // The canonical name of the type given at creation. Unsigned numbers carry kCFNumberSInt64Type
    // too, so this field alone does not tell the two integer kinds apart.
    const CFNumberType Type;
    const Kind ValueKind;
    // The constructor leaves this unset: whoever creates the object must write the member that
    // matches ValueKind before handing it out.
    union
    {
        int64_t Signed;
        uint64_t Unsigned;
        double Float;
    };
};

struct __CFBoolean final : standin::CFObject
{
    static constexpr CFTypeID kTypeID = standin::kBooleanTypeID;
    explicit __CFBoolean(bool value) : CFObject(kTypeID, true), Value(value) {}
    // Only two objects exist, so identity is equality.
    CFHashCode Hash() const override { return Value ? 1 : 0; }
    const bool Value;
};

namespace
{
const __CFBoolean gTrue(true);
const __CFBoolean gFalse(false);
}  // namespace

namespace standin
{

// Keeps the rule that Unsigned holds just values above INT64_MAX, on which Equals depends: 2^63 -
// 1 goes through CFNumberCreate and becomes Signed, 2^63 becomes Unsigned.
CFNumberRef MakeUnsignedNumber(uint64_t value)
{
    if (value <= uint64_t(std::numeric_limits<int64_t>::max()))
    {
        int64_t v = int64_t(value);
        return CFNumberCreate(nullptr, kCFNumberSInt64Type, &v);
    }
    auto* number = new __CFNumber(kCFNumberSInt64Type, Kind::Unsigned);
    number->Unsigned = value;
    return number;
}

// False covers a failed cast, doubles and integers up to INT64_MAX, and leaves *value untouched;
// such integers are read through CFNumberGetValue.
bool GetUnsignedNumber(CFNumberRef number, uint64_t* value)
{
    const auto* n = CastTo<__CFNumber>(number);
    if (n == nullptr || n->ValueKind != Kind::Unsigned)
        return false;
    *value = n->Unsigned;
    return true;
}

}  // namespace standin

extern "C"
{
    const CFBooleanRef kCFBooleanTrue = &gTrue;
    const CFBooleanRef kCFBooleanFalse = &gFalse;

    CFTypeID CFBooleanGetTypeID(void)
    {
        return __CFBoolean::kTypeID;
    }

    Boolean CFBooleanGetValue(CFBooleanRef boolean)
    {
        const auto* b = standin::CastTo<__CFBoolean>(boolean);
        return b != nullptr && b->Value;
    }

    CFTypeID CFNumberGetTypeID(void)
    {
        return __CFNumber::kTypeID;
    }

    // Reads as many bytes from valuePtr as the canonical type is wide, so the pointee must be at
    // least that large. Small integers are sign-extended and floats widened to double: an int8_t
    // of -1 is held as int64_t -1. The caller owns the result.
    CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType theType, const void* valuePtr)
    {
        TypeInfo info;
        if (valuePtr == nullptr || !LookUp(theType, &info))
            return nullptr;
        auto* number = new __CFNumber(info.canonical, info.isFloat ? Kind::Float : Kind::Signed);
        switch (info.canonical)
        {
            case kCFNumberSInt8Type:
            {
                int8_t v;
                std::memcpy(&v, valuePtr, sizeof v);
                number->Signed = v;
                break;
            }
            case kCFNumberSInt16Type:
            {
                int16_t v;
                std::memcpy(&v, valuePtr, sizeof v);
                number->Signed = v;
                break;
            }
            case kCFNumberSInt32Type:
            {
                int32_t v;
                std::memcpy(&v, valuePtr, sizeof v);
                number->Signed = v;
                break;
            }
            case kCFNumberSInt64Type:
                std::memcpy(&number->Signed, valuePtr, sizeof number->Signed);
                break;
            case kCFNumberFloat32Type:
            {
                float v;
                std::memcpy(&v, valuePtr, sizeof v);
                number->Float = v;
                break;
            }
            // LookUp leaves kCFNumberFloat64Type as the one remaining case.
            default:
                std::memcpy(&number->Float, valuePtr, sizeof number->Float);
                break;
        }
        return number;
    }

    // Gives the canonical type, not the one passed in: a number created with kCFNumberIntType
    // answers kCFNumberSInt32Type.
    CFNumberType CFNumberGetType(CFNumberRef number)
    {
        const auto* n = standin::CastTo<__CFNumber>(number);
        return n != nullptr ? n->Type : CFNumberType(0);
    }

    Boolean CFNumberIsFloatType(CFNumberRef number)
    {
        const auto* n = standin::CastTo<__CFNumber>(number);
        return n != nullptr && n->ValueKind == Kind::Float;
    }

    // The result says whether the conversion was exact. False does not mean that valuePtr was left
    // alone: a lossy conversion still fills it, while a failed cast, a null pointer or an unknown
    // type writes nothing.
    Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr)
    {
        const auto* n = standin::CastTo<__CFNumber>(number);
        TypeInfo info;
        if (n == nullptr || valuePtr == nullptr || !LookUp(theType, &info))
            return false;
        if (info.isFloat)
        {
            long double wide = n->Wide();
            if (info.bytes == 4)
            {
                float v = float(wide);
                std::memcpy(valuePtr, &v, sizeof v);
                // NaN is let through separately because it would fail the comparison. A stored 0.5
                // survives as a float and gives true; 0.1 held as a double gets rounded and gives
                // false.
                return std::isnan(wide) || (long double)v == wide;
            }
            double v = double(wide);
            std::memcpy(valuePtr, &v, sizeof v);
            return std::isnan(wide) || (long double)v == wide;
        }
        // These values must not reach StoreInteger, which would clamp: 2^64 - 1 read as SInt64
        // gives -1 here, not INT64_MAX.
        if (n->ValueKind == Kind::Unsigned)
        {
            // Above INT64_MAX: hand back the low bits (as CoreFoundation does) and report the loss,
            // so a caller reading SInt64 still gets the unsigned value's bit pattern.
            switch (info.bytes)
            {
                case 1:
                {
                    auto v = int8_t(n->Unsigned);
                    std::memcpy(valuePtr, &v, sizeof v);
                    break;
                }
                case 2:
                {
                    auto v = int16_t(n->Unsigned);
                    std::memcpy(valuePtr, &v, sizeof v);
                    break;
                }
                case 4:
                {
                    auto v = int32_t(n->Unsigned);
                    std::memcpy(valuePtr, &v, sizeof v);
                    break;
                }
                default:
                    std::memcpy(valuePtr, &n->Unsigned, sizeof n->Unsigned);
                    break;
            }
            return false;
        }
        long double wide = n->Wide();
        switch (info.bytes)
        {
            case 1:
                return StoreInteger<int8_t>(wide, valuePtr);
            case 2:
                return StoreInteger<int16_t>(wide, valuePtr);
            case 4:
                return StoreInteger<int32_t>(wide, valuePtr);
            default:
                return StoreInteger<int64_t>(wide, valuePtr);
        }
    }

}  // extern "C"
