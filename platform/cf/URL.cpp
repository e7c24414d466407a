// URL.cpp: CFURL as far as a device's icon and a bundle's resources need: the URL's text and its
// base, file URLs from paths and back.
#include <unistd.h>

#include <climits>
#include <cstring>
#include <optional>
#include <string>

#include "Runtime.hpp"
#include "String.hpp"
#include "Unicode.hpp"

// Represents a URL as its unparsed text plus an optional base URL, and converts between file URLs
// and POSIX paths. Creating one from a path makes the path absolute, escapes it and puts the file
// scheme in front. Going back strips the scheme and host, undoes the escapes and, if asked,
// resolves a relative reference through its chain of bases. Text and base are fixed at
// construction, so a chain of bases always ends and cannot loop.
struct __CFURL final : standin::CFObject
{
    static constexpr CFTypeID kTypeID = standin::kURLTypeID;

    // Takes over the caller's reference to the text but retains the base itself. Callers must not
    // release the text afterwards and still own their reference to the base.
    __CFURL(CFStringRef text, CFURLRef base) : CFObject(kTypeID), Text(text), Base(base)
    {
        if (Base != nullptr)
            CFRetain(Base);
    }
    ~__CFURL() override
    {
        CFRelease(Text);
        if (Base != nullptr)
            CFRelease(Base);
    }

    bool Equals(const CFObject& other) const override
    {
        const auto& that = static_cast<const __CFURL&>(other);
        // The pointer test also covers two URLs without a base, for which CFEqual would answer
        // false.
        bool sameBase = Base == that.Base ||
                        (Base != nullptr && that.Base != nullptr && CFEqual(Base, that.Base));
        return sameBase && CFEqual(Text, that.Text);
    }
    // Leaves the base out: URLs that differ only there share a hash, which is allowed, while equal
    // URLs still agree.
    CFHashCode Hash() const override { return CFHash(Text); }

    const CFStringRef Text;  // owned
    const CFURLRef Base;     // owned, may be NULL
};

extern "C"
{
    CFTypeID CFURLGetTypeID(void)
    {
        return __CFURL::kTypeID;
    }

    CFURLRef CFURLCreateWithBytes(CFAllocatorRef,
                                  const UInt8* URLBytes,
                                  CFIndex length,
                                  CFStringEncoding encoding,
                                  CFURLRef baseURL)
    {
        // Only real URLs get in as a base, so ResolvedPath can cast a base without checking the
        // result.
        if (baseURL != nullptr && CFGetTypeID(baseURL) != __CFURL::kTypeID)
            return nullptr;
        CFStringRef text = CFStringCreateWithBytes(nullptr, URLBytes, length, encoding, false);
        if (text == nullptr)
            return nullptr;
        return new __CFURL(text, baseURL);
    }

    CFStringRef CFURLGetString(CFURLRef anURL)
    {
        const auto* url = standin::CastTo<__CFURL>(anURL);
        // Returned without a retain, so it is valid only while the URL lives.
        return url != nullptr ? url->Text : nullptr;
    }

    CFURLRef CFURLGetBaseURL(CFURLRef anURL)
    {
        const auto* url = standin::CastTo<__CFURL>(anURL);
        return url != nullptr ? url->Base : nullptr;
    }

}  // extern "C"

namespace
{

// An array rather than a pointer, so that sizeof minus 1 gives the prefix length, 7.
constexpr char kFileScheme[] = "file://";

// What a path keeps unescaped in a file URL: the unreserved characters, the sub-delimiters,
// ':', '@' and '/'.
bool KeptInPath(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // '%', '?', '#' and the space are not in the list. They must be escaped, or the path would
    // read back differently or be cut off as a query or fragment.
    return std::string_view("-._~!$&'()*+,;=:@/").find(char(c)) != std::string_view::npos;
}

std::string EscapePath(const std::string& path)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps c >> 4 within 0 to 15 for bytes above 0x7F. Each byte is escaped
    // separately: "é" is C3 A9 and becomes "%C3%A9".
    for (unsigned char c : path)
    {
        if (KeptInPath(c))
            out += char(c);
        else
        {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

// NULL for a malformed escape or one that decodes to a NUL.
std::optional<std::string> UnescapePath(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '%')
        {
            out += text[i];
            continue;
        }
        // Both digits must be present: "%4" at the end is malformed, while in "a%20" the last
        // index read is 3 of size 4.
        if (i + 2 >= text.size())
            return std::nullopt;
        int high = standin::HexDigitValue(text[i + 1]);
        int low = standin::HexDigitValue(text[i + 2]);
        if (high < 0 || low < 0 || (high == 0 && low == 0))
            return std::nullopt;
        // "%2F" gives 2 * 16 + 15 = 47, a slash. Skipping two here and one in the loop header
        // passes the whole escape.
        out += char(high * 16 + low);
        i += 2;
    }
    return out;
}

// The escaped path of a file URL ("file:///x", "file://localhost/x"), or none for another scheme.
std::optional<std::string_view> FileUrlPath(std::string_view text)
{
    if (text.substr(0, sizeof(kFileScheme) - 1) != kFileScheme)
        return std::nullopt;
    text.remove_prefix(sizeof(kFileScheme) - 1);
    if (text.substr(0, 9) == "localhost")
        text.remove_prefix(9);
    if (text.empty() || text[0] != '/')
        return std::nullopt;
    return text;
}

// A URL without a scheme is a relative reference.
bool IsRelative(std::string_view text)
{
    size_t colon = text.find(':');
    size_t slash = text.find('/');
    return colon == std::string_view::npos || (slash != std::string_view::npos && slash < colon);
}

// The decoded path the URL names, resolved against its base when asked.
std::optional<std::string> ResolvedPath(const __CFURL* url, bool resolveAgainstBase)
{
    const std::string& text = standin::StringUtf8(url->Text);
    // An absolute file URL never looks at its base, even when resolving is requested.
    if (std::optional<std::string_view> path = FileUrlPath(text))
        return UnescapePath(*path);
    if (!resolveAgainstBase || url->Base == nullptr || !IsRelative(text))
        return std::nullopt;
    // The base may be relative itself, so it is resolved the same way; a base that yields no path
    // makes the whole result fail.
    std::optional<std::string> base =
        ResolvedPath(standin::CastTo<__CFURL>(url->Base), resolveAgainstBase);
    std::optional<std::string> relative = UnescapePath(text);
    if (!base || !relative)
        return std::nullopt;
    // A relative reference with a leading slash replaces the whole base path. Otherwise "c"
    // against "/a/b.txt" gives "/a/c", and against "/a/b/" gives "/a/b/c".
    if (!relative->empty() && (*relative)[0] == '/')
        return relative;
    // Relative to the base's folder: what follows its last slash is a file name.
    return base->substr(0, base->rfind('/') + 1) + *relative;
}

}  // namespace

extern "C"
{
    CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef,
                                           CFStringRef filePath,
                                           CFURLPathStyle pathStyle,
                                           Boolean isDirectory)
    {
        if (standin::CastTo<__CFString>(filePath) == nullptr || pathStyle != kCFURLPOSIXPathStyle)
            return nullptr;
        std::string path = standin::StringUtf8(filePath);
        if (path.empty() || path.find('\0') != std::string::npos)
            return nullptr;
        // Uses the working directory at the time of the call, so a later chdir does not affect the
        // URL.
        if (path[0] != '/')
        {
            char cwd[PATH_MAX];
            if (getcwd(cwd, sizeof cwd) == nullptr)
                return nullptr;
            std::string folder = cwd;
            // The root already ends in a slash and must not get a second one: "/" and "x" give
            // "/x", "/home" and "x" give "/home/x".
            path = (folder == "/" ? folder : folder + "/") + path;
        }
        // The trailing slash marks a folder. Without it, resolving against this URL would drop its
        // last component as a file name.
        if (isDirectory && path.back() != '/')
            path += '/';
        std::string text = kFileScheme + EscapePath(path);
        // After escaping, the text is pure ASCII and therefore valid UTF-8, so the unchecked maker
        // may be used.
        return new __CFURL(standin::MakeStringFromValidUtf8(std::move(text)), nullptr);
    }

    CFStringRef CFURLCopyFileSystemPath(CFURLRef anURL, CFURLPathStyle pathStyle)
    {
        const auto* url = standin::CastTo<__CFURL>(anURL);
        if (url == nullptr || pathStyle != kCFURLPOSIXPathStyle)
            return nullptr;
        // Reads the URL's own text only, so a relative URL yields NULL here even if its base is a
        // file URL.
        std::optional<std::string_view> escaped = FileUrlPath(standin::StringUtf8(url->Text));
        std::optional<std::string> path = escaped ? UnescapePath(*escaped) : std::nullopt;
        if (!path)
            return nullptr;
        // Removes the folder mark, so "/a/" becomes "/a", but keeps the root as "/".
        if (path->size() > 1 && path->back() == '/')
            path->pop_back();
        // Unescaping can produce any bytes except NUL, such as 0xFF from "%FF", so the result is
        // validated and may be NULL.
        return standin::MakeStringFromUtf8(path->data(), path->size());
    }

    Boolean CFURLGetFileSystemRepresentation(CFURLRef anURL,
                                             Boolean resolveAgainstBase,
                                             UInt8* buffer,
                                             CFIndex maxBufLen)
    {
        const auto* url = standin::CastTo<__CFURL>(anURL);
        if (url == nullptr || buffer == nullptr || maxBufLen <= 0)
            return false;
        std::optional<std::string> path = ResolvedPath(url, resolveAgainstBase);
        if (!path)
            return false;
        if (path->size() > 1 && path->back() == '/')
            path->pop_back();
        // Leaves one byte for the terminator. The buffer is not written to when the path does not
        // fit.
        if (CFIndex(path->size()) >= maxBufLen)
            return false;
        std::memcpy(buffer, path->data(), path->size());
        buffer[path->size()] = '\0';
        return true;
    }

}  // extern "C"
