// URL.cpp: CFURL as far as a device's icon needs: the URL's text and its base.
#include "Runtime.hpp"

struct __CFURL final : standin::CFObject
{
    static constexpr CFTypeID kTypeID = standin::kURLTypeID;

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
        bool sameBase = Base == that.Base ||
                        (Base != nullptr && that.Base != nullptr && CFEqual(Base, that.Base));
        return sameBase && CFEqual(Text, that.Text);
    }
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
        return url != nullptr ? url->Text : nullptr;
    }

}  // extern "C"
