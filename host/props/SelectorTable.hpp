// SelectorTable: the built-in property selectors this host knows, each once, with the type of
// its value and the qualifier it takes. The value codec types `get` and `set` by it, and the
// driver fuzzer calls every selector in it. Constant data; any thread.
#pragma once
#include <CoreAudio/AudioServerPlugIn.h>

#include <span>

#include "props/ValueCodec.hpp"

namespace halhost
{

// What a property takes as its qualifier.
enum class Qualifier
{
    None,
    CFString,  // a CFStringRef: the translate-a-UID properties
    Float32,   // the value to convert: a level control's conversions
};

struct SelectorEntry
{
    AudioObjectPropertySelector Selector = 0;
    ValueType Type = ValueType::Bytes;
    Qualifier Takes = Qualifier::None;
};

// Every known selector, in the order objects list them (plug-in, device, stream, control).
std::span<const SelectorEntry> KnownSelectors();

// The entry of `selector`, or null when the host does not know it.
const SelectorEntry* FindSelector(AudioObjectPropertySelector selector);

}  // namespace halhost
