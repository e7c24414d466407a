// BinaryPlistCheck.cpp: bounds, references, cycles and expansion of a binary list's object graph.
#include "BinaryPlistCheck.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace standin
{

namespace
{

constexpr size_t kHeaderSize = 8;
constexpr size_t kTrailerSize = 32;

// The first byte ends up most significant: bytes 01 02 give 258. Callers keep size at 8 or below,
// so no bits are shifted out of the result.
uint64_t ReadBigEndian(const uint8_t* p, unsigned size)
{
    uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i)
        value = value << 8 | p[i];
    return value;
}

// Well-formed UTF-16 (big-endian) without U+0000, which libplist 2.2 cannot hold.
bool IsCleanUtf16(const uint8_t* p, uint64_t units)
{
    for (uint64_t i = 0; i < units; ++i)
    {
        unsigned unit = unsigned(p[2 * i]) << 8 | p[2 * i + 1];
        // A valid low surrogate is consumed together with its high one below, so one met here has
        // no partner.
        if (unit == 0 || (unit >= 0xDC00 && unit <= 0xDFFF))
            return false;
        if (unit >= 0xD800 && unit <= 0xDBFF)
        {
            // A high surrogate in the last unit has no partner, and the read of the next unit
            // would pass the end of the string.
            if (i + 1 == units)
                return false;
            unsigned low = unsigned(p[2 * i + 2]) << 8 | p[2 * i + 3];
            if (low < 0xDC00 || low > 0xDFFF)
                return false;
            // Steps over the low half of the pair, which the test at the top of the loop would
            // otherwise reject.
            ++i;
        }
    }
    return true;
}

// Holds the trailer's fields for one check of borrowed bytes. ReadTrailer must succeed first,
// because the other methods index the data with those fields and do not test them again.
class Checker
{
public:
    Checker(const uint8_t* bytes, size_t length) : bytes_(bytes), length_(length) {}

    const char* Run()
    {
        if (const char* why = ReadTrailer())
            return why;
        return WalkGraph();
    }

private:
    struct Frame
    {
        uint64_t object;
        std::vector<uint64_t> children;
        size_t next = 0;
        uint64_t size = 1;  // objects in the expanded tree below and including this one
        // Levels in the subtree including this object: 1 for a leaf, and one more than the deepest
        // child otherwise.
        int depth = 1;
    };

    const char* ReadTrailer()
    {
        // The minimum is 8 + 1 + 32 = 41 bytes, which also keeps the trailer pointer below inside
        // the data.
        if (length_ < kHeaderSize + 1 + kTrailerSize)
            return "binary property list too short";
        const uint8_t* trailer = bytes_ + length_ - kTrailerSize;
        offsetSize_ = trailer[6];
        refSize_ = trailer[7];
        objectCount_ = ReadBigEndian(trailer + 8, 8);
        topObject_ = ReadBigEndian(trailer + 16, 8);
        tableOffset_ = ReadBigEndian(trailer + 24, 8);
        // Widths up to 8 fit ReadBigEndian's 64-bit result, and a nonzero offset size is needed
        // for the division below.
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8)
            return "binary property list has bad offset or reference sizes";
        const uint64_t tableEnd = length_ - kTrailerSize;
        // The table must start after the header with at least one byte between them for an object,
        // and must end before the trailer.
        if (tableOffset_ <= kHeaderSize || tableOffset_ >= tableEnd)
            return "binary property list offset table out of bounds";
        // Dividing avoids the overflow that count times size could cause. A 10-byte table with
        // 2-byte offsets holds at most 5 objects. The limit also bounds the vectors WalkGraph
        // allocates.
        if (objectCount_ == 0 || objectCount_ > (tableEnd - tableOffset_) / offsetSize_)
            return "binary property list object count out of bounds";
        if (topObject_ >= objectCount_)
            return "binary property list top object out of range";
        return nullptr;
    }

    // Where an object starts; 0 when its offset is outside the object area.
    uint64_t OffsetOf(uint64_t object) const
    {
        // The object number must be below objectCount_, or this reads past the table. ReadTrailer
        // ensures that for the top object and ReadObject for references.
        uint64_t offset = ReadBigEndian(bytes_ + tableOffset_ + object * offsetSize_, offsetSize_);
        // Zero can mean failure because accepted offsets start at 8.
        return offset >= kHeaderSize && offset < tableOffset_ ? offset : 0;
    }

    // The count that follows a marker's low nibble; *pos moves past any extra count bytes.
    bool ReadCount(uint8_t lowNibble, uint64_t* pos, uint64_t* count) const
    {
        // Nibbles 0 to 14 are the count itself, while 15 means an integer object follows. After
        // marker 5F, bytes 10 14 give a count of 20 and move pos by 2.
        if (lowNibble != 0xF)
        {
            *count = lowNibble;
            return true;
        }
        if (*pos >= tableOffset_)
            return false;
        uint8_t marker = bytes_[*pos];
        if ((marker >> 4) != 0x1 || (marker & 0xF) > 3)
            return false;
        unsigned size = 1u << (marker & 0xF);
        // The earlier test put pos below tableOffset_, so this subtraction cannot wrap.
        if (tableOffset_ - *pos - 1 < size)
            return false;
        *count = ReadBigEndian(bytes_ + *pos + 1, size);
        *pos += 1 + size;
        return true;
    }

    // Needs pos no greater than tableOffset_. Comparing against the remaining space avoids a sum
    // that a huge size could wrap.
    bool Fits(uint64_t pos, uint64_t size) const { return size <= tableOffset_ - pos; }

    // Looks at the marker alone; a key's length and text are checked when the walk reaches it as a
    // child. A bad offset yields kind 0 and so false.
    bool IsStringObject(uint64_t object) const
    {
        uint64_t offset = OffsetOf(object);
        uint8_t kind = offset != 0 ? bytes_[offset] >> 4 : 0;
        return kind == 0x5 || kind == 0x6;
    }

    // Checks one object's bounds and collects the objects it refers to.
    const char* ReadObject(uint64_t object, std::vector<uint64_t>* children) const
    {
        uint64_t pos = OffsetOf(object);
        if (pos == 0)
            return "binary property list object offset out of bounds";
        // OffsetOf placed pos before the table, so after this step it is at most tableOffset_, as
        // Fits requires.
        const uint8_t marker = bytes_[pos++];
        const uint8_t kind = marker >> 4;
        const uint8_t low = marker & 0xF;
        uint64_t count = 0;
        switch (kind)
        {
            case 0x0:
                return low == 0x0 || low == 0x8 || low == 0x9 || low == 0xF ? nullptr
                                                                            : "bad simple object";
            // The low nibble is a power of two: 0 to 4 mean 1 to 16 bytes.
            case 0x1:
                return low <= 4 && Fits(pos, uint64_t(1) << low) ? nullptr : "bad integer object";
            case 0x2:
                return (low == 2 || low == 3) && Fits(pos, uint64_t(1) << low) ? nullptr
                                                                               : "bad real object";
            case 0x3:
                return low == 3 && Fits(pos, 8) ? nullptr : "bad date object";
            case 0x4:
                return ReadCount(low, &pos, &count) && Fits(pos, count) ? nullptr
                                                                        : "bad data object";
            case 0x5:
                if (!ReadCount(low, &pos, &count) || !Fits(pos, count))
                    return "bad string object";
                // libplist 2.2 would silently cut the string at the NUL.
                return std::memchr(bytes_ + pos, 0, count) == nullptr ? nullptr
                                                                      : "string contains a NUL";
            case 0x6:
                // The count is compared with tableOffset_ before it is doubled; a count of 2^63
                // would double to 0 and seem to fit.
                if (!ReadCount(low, &pos, &count) || count > tableOffset_ || !Fits(pos, count * 2))
                    return "bad UTF-16 string object";
                return IsCleanUtf16(bytes_ + pos, count)
                           ? nullptr
                           : "UTF-16 string with a NUL or a lone surrogate";
            // The body is one byte longer than the nibble says, so 3 means 4 bytes.
            case 0x8:
                return Fits(pos, uint64_t(low) + 1) ? nullptr : "bad UID object";
            case 0xA:
            case 0xC:
            case 0xD:
            {
                if (!ReadCount(low, &pos, &count))
                    return "bad container count";
                // A dictionary lists its key references first and then its values: a count of 3
                // gives 6 references, of which the first 3 are keys.
                uint64_t refs = kind == 0xD ? count * 2 : count;
                if (count > tableOffset_ || !Fits(pos, refs * refSize_))
                    return "container references out of bounds";
                // Resizing after the bounds test ties the memory used to the references really
                // present in the data.
                children->resize(refs);
                for (uint64_t i = 0; i < refs; ++i)
                {
                    uint64_t ref = ReadBigEndian(bytes_ + pos + i * refSize_, refSize_);
                    // WalkGraph uses these numbers as vector indexes without a further check.
                    if (ref >= objectCount_)
                        return "object reference out of range";
                    if (kind == 0xD && i < count && !IsStringObject(ref))
                        return "dictionary key is not a string";
                    (*children)[i] = ref;
                }
                return nullptr;
            }
            default:
                return "unknown object marker";
        }
    }

    // Depth-first over the graph without recursion: grey objects are on the current path.
    const char* WalkGraph()
    {
        // White objects are unvisited; black ones are finished, with their size and depth recorded
        // for reuse.
        enum : uint8_t
        {
            kWhite,
            kGrey,
            kBlack
        };
        std::vector<uint8_t> state(objectCount_, kWhite);
        std::vector<uint64_t> doneSize(objectCount_, 0);
        std::vector<int> doneDepth(objectCount_, 0);
        std::vector<Frame> stack;
        // Pushing may reallocate the stack, so a Frame reference taken earlier must not be used
        // afterwards. The loop fetches the top frame anew on each round.
        auto push = [&](uint64_t object) -> const char*
        {
            if (stack.size() >= size_t(kMaxPlistDepth))
                return "binary property list nested too deeply";
            Frame frame;
            frame.object = object;
            if (const char* why = ReadObject(object, &frame.children))
                return why;
            state[object] = kGrey;
            stack.push_back(std::move(frame));
            return nullptr;
        };
        if (const char* why = push(topObject_))
            return why;
        while (!stack.empty())
        {
            Frame& frame = stack.back();
            if (frame.next == frame.children.size())
            {
                state[frame.object] = kBlack;
                doneSize[frame.object] = frame.size;
                doneDepth[frame.object] = frame.depth;
                // Copied out because pop_back destroys the frame they belong to.
                uint64_t size = frame.size;
                int depth = frame.depth;
                stack.pop_back();
                if (!stack.empty())
                {
                    Frame& parent = stack.back();
                    // Capping at one above the limit keeps the sum from overflowing while still
                    // showing that the limit was passed.
                    parent.size = std::min(parent.size + size, kMaxPlistObjects + 1);
                    parent.depth = std::max(parent.depth, depth + 1);
                }
                if (size > kMaxPlistObjects)
                    return "binary property list expands too far";
                continue;
            }
            uint64_t child = frame.children[frame.next++];
            // A grey child is an ancestor of this object or the object itself, so following it
            // would never end.
            if (state[child] == kGrey)
                return "binary property list contains a cycle";
            if (state[child] == kBlack)
            {
                // A shared object is walked once but counted at each reference. An array holding
                // the same 3-object subtree twice has size 1 + 3 + 3 = 7.
                frame.size = std::min(frame.size + doneSize[child], kMaxPlistObjects + 1);
                frame.depth = std::max(frame.depth, doneDepth[child] + 1);
                if (frame.size > kMaxPlistObjects)
                    return "binary property list expands too far";
                // This frame is at level stack.size() and is itself included in frame.depth, hence
                // the minus 1. At level 510, a finished child of depth 3 makes depth 4 and reaches
                // level 513, which is refused.
                if (frame.depth + int(stack.size()) - 1 > kMaxPlistDepth)
                    return "binary property list nested too deeply";
                continue;
            }
            if (const char* why = push(child))
                return why;
        }
        return nullptr;
    }

    const uint8_t* bytes_;
    const size_t length_;
    unsigned offsetSize_ = 0;
    unsigned refSize_ = 0;
    uint64_t objectCount_ = 0;
    uint64_t topObject_ = 0;
    uint64_t tableOffset_ = 0;
};

}  // namespace

const char* CheckBinaryPlist(const uint8_t* bytes, size_t length)
{
    return Checker(bytes, length).Run();
}

}  // namespace standin
