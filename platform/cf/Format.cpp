// Format.cpp: CFStringCreateWithFormat: printf's directives and CF's own (%@, %S, %C, %D, %U,
// %O), positional arguments included. Numbers go through the C library's printf, so flags,
// widths and precisions behave as printf's; text directives are padded and cut here, counting
// UTF-16 units as CF does.
#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Description.hpp"
#include "Runtime.hpp"
#include "Unicode.hpp"

namespace
{

// How an argument is fetched from the va_list (its promoted type).
enum class Arg
{
    // Also marks a position that no directive has claimed, which makes ArgumentTypes fail.
    None,
    // Covers char and short as well, since C promotes them to int when they are passed as variable
    // arguments.
    Int,
    Long,
    LongLong,
    Size,
    Ptrdiff,
    Intmax,
    Double,
    LongDouble,
    Pointer,
};

enum class Length
{
    None,
    Char,        // hh
    Short,       // h
    Long,        // l
    LongLong,    // ll, q
    Size,        // z
    Ptrdiff,     // t
    Intmax,      // j
    LongDouble,  // L
};

// Holds one fetched argument. Fetch chooses the member by the argument's type, with integers
// widened to intmax_t; Expand chooses it by the conversion.
union Value
{
    intmax_t Integer;
    double Double;
    long double LongDouble;
    const void* Pointer;
};

// One conversion together with the plain text before it. The three Argument fields are 0-based
// indexes into the list of fetched values, with -1 for none, so a width or precision comes either
// from the format text or from an argument.
struct Directive
{
    std::string Literal;  // text before the directive
    bool IsDirective = false;
    std::string Flags;
    int Width = -1;  // -1: none
    int WidthArgument = -1;
    int Precision = -1;  // -1: none
    int PrecisionArgument = -1;
    Length Size = Length::None;
    char Conversion = 0;
    int Argument = -1;  // -1: takes none
};

Arg ArgumentType(char conversion, Length length)
{
    switch (conversion)
    {
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            switch (length)
            {
                case Length::Long:
                    return Arg::Long;
                case Length::LongLong:
                // L before an integer conversion is read like ll.
                case Length::LongDouble:
                    return Arg::LongLong;
                case Length::Size:
                    return Arg::Size;
                case Length::Ptrdiff:
                    return Arg::Ptrdiff;
                case Length::Intmax:
                    return Arg::Intmax;
                // hh and h land here because their arguments arrive as int; Narrowed cuts them
                // down later.
                default:
                    return Arg::Int;
            }
        case 'D':
        case 'U':
        case 'O':
        case 'c':
        case 'C':
            return Arg::Int;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            return length == Length::LongDouble ? Arg::LongDouble : Arg::Double;
        case 's':
        case 'S':
        case 'p':
        case '@':
        // Nothing is written for n, yet its pointer must still be fetched to keep later arguments
        // in place.
        case 'n':
            return Arg::Pointer;
        default:
            return Arg::None;
    }
}

// Reads digits at format[*pos]; -1 when there are none.
int Number(const std::string& format, size_t* pos)
{
    if (*pos >= format.size() || format[*pos] < '0' || format[*pos] > '9')
        return -1;
    long value = 0;
    while (*pos < format.size() && format[*pos] >= '0' && format[*pos] <= '9')
    {
        value = value * 10 + (format[*pos] - '0');
        if (value > 1000000)
            value = 1000000;  // no real width is larger; keeps the sum from overflowing
        ++*pos;
    }
    return int(value);
}

// Reads "n$" at format[*pos] (1-based in the text, 0-based returned); -1, moving nothing, when
// it is not there.
int Position(const std::string& format, size_t* pos)
{
    // Works on a copy of the position, so a failed try consumes nothing. In "%2$d" it reads 2,
    // sees the dollar sign and returns 1. In "%12d" no dollar sign follows, and Parse reads the
    // same 12 again as the width. Position 0 is refused because counting starts at 1.
    size_t at = *pos;
    int n = Number(format, &at);
    if (n < 1 || at >= format.size() || format[at] != '$')
        return -1;
    *pos = at + 1;
    return n - 1;
}

struct Parsed
{
    std::vector<Directive> Directives;
    std::string Tail;
    bool Ok = true;
};

// Splits the format into directives and a tail. Plain text gathers in literal until a directive
// takes it, and what is left at the end becomes Tail. The arguments are only numbered here; their
// types are worked out afterwards by ArgumentTypes.
Parsed Parse(const std::string& format)
{
    Parsed parsed;
    int next = 0;  // the next sequential argument
    bool positional = false, sequential = false;
    // Gives an argument its index and notes which numbering style was used. Calls must follow C's
    // order of width, precision, value: "%*.*f" takes arguments 0, 1 and 2.
    auto take = [&](int explicitPosition)
    {
        if (explicitPosition >= 0)
        {
            positional = true;
            return explicitPosition;
        }
        sequential = true;
        return next++;
    };
    std::string literal;
    size_t pos = 0;
    while (pos < format.size())
    {
        char c = format[pos++];
        if (c != '%')
        {
            literal += c;
            continue;
        }
        size_t start = pos - 1;
        if (pos < format.size() && format[pos] == '%')
        {
            literal += '%';
            ++pos;
            continue;
        }
        Directive d;
        // The position must be tried before the flags and width, since its digits could otherwise
        // be taken for a width.
        int position = Position(format, &pos);
        // Flags are read before the width, so in "%05d" the 0 is a flag and 5 is the width.
        while (pos < format.size() &&
               std::string_view("-+ #0'").find(format[pos]) != std::string_view::npos)
            d.Flags += format[pos++];
        if (pos < format.size() && format[pos] == '*')
        {
            ++pos;
            d.WidthArgument = take(Position(format, &pos));
        }
        else
            d.Width = Number(format, &pos);
        if (pos < format.size() && format[pos] == '.')
        {
            ++pos;
            if (pos < format.size() && format[pos] == '*')
            {
                ++pos;
                d.PrecisionArgument = take(Position(format, &pos));
            }
            else
                d.Precision = std::max(0, Number(format, &pos));
        }
        // The two-letter modifiers must be tried before h and l, or "%lld" would be read as l
        // followed by an unknown conversion l.
        auto at = [&](const char* text) { return format.compare(pos, strlen(text), text) == 0; };
        if (at("hh"))
            d.Size = Length::Char, pos += 2;
        else if (at("ll"))
            d.Size = Length::LongLong, pos += 2;
        else if (at("h"))
            d.Size = Length::Short, ++pos;
        else if (at("l"))
            d.Size = Length::Long, ++pos;
        else if (at("q"))
            d.Size = Length::LongLong, ++pos;
        else if (at("z"))
            d.Size = Length::Size, ++pos;
        else if (at("t"))
            d.Size = Length::Ptrdiff, ++pos;
        else if (at("j"))
            d.Size = Length::Intmax, ++pos;
        else if (at("L"))
            d.Size = Length::LongDouble, ++pos;
        // A format that ends in the middle of a directive lands here too. The offending character
        // is not consumed, so the loop reads it again: "%5k" adds "%5" and then k as plain text.
        if (pos >= format.size() || ArgumentType(format[pos], d.Size) == Arg::None)
        {
            // Not a directive CF knows: the text stays as it is and takes no argument.
            literal += format.substr(start, pos - start);
            continue;
        }
        d.Conversion = format[pos++];
        d.Argument = take(position);
        d.IsDirective = true;
        d.Literal = std::move(literal);
        // A moved-from string has an unspecified value, so it is emptied before the next piece of
        // text gathers in it.
        literal.clear();
        parsed.Directives.push_back(std::move(d));
    }
    parsed.Tail = std::move(literal);
    // Mixing the two numbering styles, as in "%1$@ %@", makes the whole format fail.
    parsed.Ok = !(positional && sequential);
    return parsed;
}

// The argument types by position; false when one is left out (its type, and so the place of
// every later one in the va_list, would be unknown).
bool ArgumentTypes(const Parsed& parsed, std::vector<Arg>* types)
{
    auto note = [&](int index, Arg type)
    {
        // A negative index means that this part of the directive takes no argument.
        if (index < 0)
            return;
        if (size_t(index) >= types->size())
            types->resize(size_t(index) + 1, Arg::None);
        if ((*types)[size_t(index)] == Arg::None)
            (*types)[size_t(index)] = type;
    };
    for (const Directive& d : parsed.Directives)
    {
        note(d.WidthArgument, Arg::Int);
        note(d.PrecisionArgument, Arg::Int);
        note(d.Argument, ArgumentType(d.Conversion, d.Size));
    }
    // A format of just "%2$d" leaves position 0 unclaimed. Its size is unknown, so the second
    // argument can't be reached and the call fails.
    for (Arg type : *types)
        if (type == Arg::None)
            return false;
    return true;
}

// Reads the arguments in order, each by its promoted type, because a va_list can only be walked
// forwards and a wrong type would misplace what follows. It uses up the list it is given, so the
// caller passes a copy.
std::vector<Value> Fetch(const std::vector<Arg>& types, va_list arguments)
{
    std::vector<Value> values(types.size());
    for (size_t i = 0; i < types.size(); ++i)
    {
        Value& v = values[i];
        switch (types[i])
        {
            case Arg::Int:
                v.Integer = va_arg(arguments, int);
                break;
            case Arg::Long:
                v.Integer = va_arg(arguments, long);
                break;
            case Arg::LongLong:
                v.Integer = va_arg(arguments, long long);
                break;
            case Arg::Size:
                v.Integer = intmax_t(va_arg(arguments, size_t));
                break;
            case Arg::Ptrdiff:
                v.Integer = va_arg(arguments, ptrdiff_t);
                break;
            case Arg::Intmax:
                v.Integer = va_arg(arguments, intmax_t);
                break;
            case Arg::Double:
                v.Double = va_arg(arguments, double);
                break;
            case Arg::LongDouble:
                v.LongDouble = va_arg(arguments, long double);
                break;
            case Arg::Pointer:
                v.Pointer = va_arg(arguments, const void*);
                break;
            case Arg::None:
                break;
        }
    }
    return values;
}

// One printf directive with its one value; the format is built from a parsed directive only.
template <class T>
std::string Printf(const std::string& printfFormat, T value)
{
    // The first call only measures. The buffer has one extra byte for the terminator that snprintf
    // writes, and the final resize drops it. An empty result or a printf failure gives an empty
    // string.
    int n = snprintf(nullptr, 0, printfFormat.c_str(), value);
    if (n <= 0)
        return std::string();
    std::string out(size_t(n) + 1, '\0');
    snprintf(out.data(), out.size(), printfFormat.c_str(), value);
    out.resize(size_t(n));
    return out;
}

// The integer as the length modifier narrows it, signed or not.
intmax_t Narrowed(intmax_t value, Length length, bool isSigned)
{
    // The value was fetched at its promoted size, so the cast brings back the size the format
    // names: 300 under hhd becomes 44, and -1 under hhu becomes 255. The types left to the default
    // need no narrowing.
    switch (length)
    {
        case Length::Char:
            return isSigned ? intmax_t(static_cast<signed char>(value))
                            : intmax_t(static_cast<unsigned char>(value));
        case Length::Short:
            return isSigned ? intmax_t(static_cast<short>(value))
                            : intmax_t(static_cast<unsigned short>(value));
        case Length::None:
            return isSigned ? intmax_t(static_cast<int>(value))
                            : intmax_t(static_cast<unsigned int>(value));
        case Length::Long:
            return isSigned ? intmax_t(static_cast<long>(value))
                            : intmax_t(static_cast<unsigned long>(value));
        case Length::Size:
            return intmax_t(static_cast<size_t>(value));
        default:
            return value;
    }
}

// Text cut to `precision` UTF-16 units (whole characters) and padded to `width` of them.
std::string Fit(std::string text, const Directive& d, int width, int precision)
{
    CFIndex units = 0;
    size_t pos = 0, kept = 0;
    while (pos < text.size())
    {
        char32_t c = standin::NextCodePoint(text, &pos);
        // Code points above 0xFFFF take two UTF-16 units, a surrogate pair.
        CFIndex size = c > 0xFFFF ? 2 : 1;
        // Stops before a character that would not fit whole. If the text is a, then a two-unit
        // emoji, then b, precision 3 keeps a and the emoji, while precision 2 keeps only a.
        if (precision >= 0 && units + size > precision)
            break;
        units += size;
        kept = pos;
    }
    text.resize(kept);
    // The padding is measured in UTF-16 units, not bytes, so one unit of text at width 4 gets
    // three spaces. They go on the right when the minus flag is set, else on the left.
    if (width > units)
    {
        std::string pad(size_t(width - units), ' ');
        text = d.Flags.find('-') != std::string::npos ? text + pad : pad + text;
    }
    return text;
}

// Decodes bytes to UTF-8, with an empty string when decoding fails.
std::string MacRoman(const char* bytes, size_t length)
{
    std::optional<std::string> text = standin::DecodeToUtf8(
        reinterpret_cast<const UInt8*>(bytes), length, kCFStringEncodingMacRoman, false);
    return text ? *text : std::string();
}

void AppendUtf16(std::string* out, const UniChar* units, size_t count)
{
    // A high and a low surrogate join into one code point, and the inner increment skips the
    // second unit. For D83D DE00 the sum is 0x10000 + 0xF400 + 0x200, which is 0x1F600.
    for (size_t i = 0; i < count; ++i)
    {
        char32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;  // a lone surrogate
        standin::AppendUtf8(out, c);
    }
}

// Formats one directive. Number conversions go to printf through a rebuilt format, while text and
// pointers are padded by Fit.
std::string Expand(const Directive& d, const std::vector<Value>& values)
{
    int width = d.WidthArgument >= 0 ? int(values[size_t(d.WidthArgument)].Integer) : d.Width;
    int precision =
        d.PrecisionArgument >= 0 ? int(values[size_t(d.PrecisionArgument)].Integer) : d.Precision;
    std::string flags = d.Flags;
    if (width < -1)  // a negative width from * means left-justified
    {
        flags += '-';
        // INT_MIN has no positive counterpart in int, so negating it would overflow.
        width = width == INT_MIN ? INT_MAX : -width;
    }
    // A negative precision taken from an argument counts as none given, as in C.
    if (precision < -1)
        precision = -1;
    // Fit looks for the minus flag in the directive it receives, so it needs this copy with the
    // flag that a negative width added.
    Directive fitted = d;
    fitted.Flags = flags;
    const Value& v = values[size_t(d.Argument)];
    // Widths and precisions taken from arguments are written in as digits, so Printf passes a
    // single value. With width 6 and value 42, "%*d" becomes "%6jd" and gives four spaces and 42.
    std::string printfFormat = "%" + flags + (width >= 0 ? std::to_string(width) : "") +
                               (precision >= 0 ? "." + std::to_string(precision) : "");
    switch (d.Conversion)
    {
        case 'd':
        case 'i':
            return Printf(printfFormat + "jd", Narrowed(v.Integer, d.Size, true));
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            // The j modifier matches the uintmax_t passed. An argument of -1 under plain u is
            // first narrowed to unsigned int and prints 4294967295 where int has 32 bits.
            return Printf(printfFormat + "j" + d.Conversion,
                          uintmax_t(Narrowed(v.Integer, d.Size, false)));
        case 'D':  // the old capital names of d, u and o (32 bits, as on macOS)
            return Printf(printfFormat + "d", int(v.Integer));
        case 'U':
        case 'O':
            // Turns the capital into its lowercase printf letter, U into u and O into o.
            return Printf(printfFormat + char(d.Conversion + ('a' - 'A')), unsigned(v.Integer));
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (d.Size == Length::LongDouble)
                return Printf(printfFormat + "L" + d.Conversion, v.LongDouble);
            return Printf(printfFormat + d.Conversion, v.Double);
        case 'c':
        case 'C':
        {
            std::string text;
            if (d.Conversion == 'C' || d.Size == Length::Long)
            {
                UniChar unit = UniChar(v.Integer);
                AppendUtf16(&text, &unit, 1);
            }
            else
            {
                char byte = char(v.Integer);
                text = MacRoman(&byte, 1);
            }
            // A precision has no effect on a single character, so only the width is applied.
            return Fit(text, fitted, width, -1);
        }
        case 's':
        case 'S':
        {
            if (v.Pointer == nullptr)
                return Fit("(null)", fitted, width, precision);
            std::string text;
            if (d.Conversion == 'S' || d.Size == Length::Long)  // %ls is %S, as in CF
            {
                const auto* units = static_cast<const UniChar*>(v.Pointer);
                size_t count = 0;
                while (units[count] != 0 && (precision < 0 || count < size_t(precision)))
                    ++count;
                AppendUtf16(&text, units, count);
            }
            else
            {
                // As in C, the precision counts bytes; they are read in the system encoding.
                const char* bytes = static_cast<const char*>(v.Pointer);
                size_t length = precision >= 0 ? strnlen(bytes, size_t(precision)) : strlen(bytes);
                text = MacRoman(bytes, length);
            }
            // The precision was already used to measure the source text, so Fit must only pad;
            // passing it again could cut the decoded text a second time.
            return Fit(text, fitted, width, -1);
        }
        case 'p':
            // Written by hand so that a null pointer prints as 0x0 and does not depend on how the
            // C library shows pointers.
            return Fit(Printf("0x%jx", uintmax_t(reinterpret_cast<uintptr_t>(v.Pointer))), fitted,
                       width, -1);
        // Here the precision cuts the finished description, counted in UTF-16 units.
        case '@':
            return Fit(standin::FormattingDescription(static_cast<CFTypeRef>(v.Pointer)), fitted,
                       width, precision);
        default:  // 'n': CF writes nothing through the pointer
            return std::string();
    }
}

}  // namespace

extern "C"
{
    CFStringRef CFStringCreateWithFormatAndArguments(CFAllocatorRef,
                                                     CFDictionaryRef,
                                                     CFStringRef format,
                                                     va_list arguments)
    {
        if (format == nullptr || CFGetTypeID(format) != CFStringGetTypeID())
            return nullptr;
        Parsed parsed = Parse(standin::StringUtf8(format));
        std::vector<Arg> types;
        // Both checks must pass before any argument is read, since fetching with an incomplete
        // list of types would be undefined.
        if (!parsed.Ok || !ArgumentTypes(parsed, &types))
            return nullptr;
        va_list copy;
        // Fetch uses up the copy, so the caller's own list keeps its place.
        va_copy(copy, arguments);
        std::vector<Value> values = Fetch(types, copy);
        va_end(copy);
        std::string out;
        // The values were fetched once, so a positional format may use the same argument in
        // several directives.
        for (const Directive& d : parsed.Directives)
            out += d.Literal + Expand(d, values);
        out += parsed.Tail;
        // Every piece is valid UTF-8 (the format's text, decoded arguments, printf's ASCII).
        return standin::MakeStringFromUtf8(out.data(), out.size());
    }

    CFStringRef CFStringCreateWithFormat(CFAllocatorRef alloc,
                                         CFDictionaryRef formatOptions,
                                         CFStringRef format,
                                         ...)
    {
        va_list arguments;
        va_start(arguments, format);
        CFStringRef string =
            CFStringCreateWithFormatAndArguments(alloc, formatOptions, format, arguments);
        va_end(arguments);
        return string;
    }

}  // extern "C"
