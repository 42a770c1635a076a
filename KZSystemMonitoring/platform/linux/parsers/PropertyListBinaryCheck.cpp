#include "platform/linux/parsers/PropertyListChecks.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace kz::platform::linux_backend::parsers {
namespace {

// At most this many nodes per byte of a binary document: objects may be shared, and libplist
// (like the conversion) copies a shared object once per reference, so a small document of shared
// containers would otherwise expand exponentially.
constexpr std::uint64_t kMaxNodesPerByte = 16;

}  // namespace

// libplist's binary reader recurses once per nesting level. The check walks the object graph
// from the top object as libplist does (every width of offsets, references and length integers;
// libplist reads the last eight bytes of a wider field), with an explicit stack and each shared
// object measured once; a reference cycle is refused. Every object libplist would reach is
// checked, and anything libplist would refuse, misread or silently alter refuses the document.
bool binaryPropertyListSound(std::span<const std::uint8_t> b) {
    const std::size_t n = b.size();
    if (n < 8 + 32) return false;
    auto be = [&](std::uint64_t at, std::uint64_t width) {
        std::uint64_t v = 0;
        for (std::uint64_t k = 0; k < width; ++k) v = (v << 8) | b[at + k];
        return v;
    };
    const std::uint64_t trailer = n - 32;
    const std::uint64_t offsetSize = b[trailer + 6], refSize = b[trailer + 7];
    const std::uint64_t objects = be(trailer + 8, 8), top = be(trailer + 16, 8), table = be(trailer + 24, 8);
    if (offsetSize == 0 || refSize == 0 || objects == 0 || top >= objects || table < 8 || table >= trailer ||
        objects > (trailer - table) / offsetSize)
        return false;

    struct Object {
        std::uint8_t kind = 0;
        std::uint64_t first = 0, count = 0;  // references: keys then values for a dictionary
    };
    // Reads object `index`; scalars are checked in full, containers up to their references.
    auto read = [&](std::uint64_t index, Object& o) {
        const std::uint64_t offset = be(table + index * offsetSize, offsetSize);
        if (offset >= table) return false;
        std::uint64_t at = offset;
        o.kind = b[at] >> 4;
        std::uint64_t size = b[at] & 0x0F;
        ++at;
        const bool sized = o.kind == 0x4 || o.kind == 0x5 || o.kind == 0x6 || o.kind == 0xA || o.kind == 0xC || o.kind == 0xD;
        if (sized && size == 0x0F) {
            if ((b[at] >> 4) != 0x1) return false;
            const std::uint64_t width = std::uint64_t{1} << (b[at] & 0x0F);
            ++at;
            if (width > table - at) return false;
            size = be(at, width);
            at += width;
        }
        const std::uint64_t room = table - at;
        switch (o.kind) {
            case 0x0: return size == 0x8 || size == 0x9;  // false, true; a null object is refused
            case 0x1: {
                const std::uint64_t width = std::uint64_t{1} << size;
                if (width > room || (width != 1 && width != 2 && width != 4 && width != 8 && width != 16)) return false;
                return width != 16 || be(at, 8) == 0;  // a 16-byte integer beyond 64 bits (or negative)
            }
            case 0x2: {
                const std::uint64_t width = std::uint64_t{1} << size;
                return (width == 4 || width == 8) && width <= room;
            }
            case 0x3:
                return size == 3 && room >= 8 && std::isfinite(std::bit_cast<double>(be(at, 8)));
            case 0x4: return size <= room;
            case 0x5:
                // libplist measures an ASCII string with strlen, cutting it at a NUL.
                return size <= room && std::memchr(b.data() + at, 0, size) == nullptr;
            case 0x6: {
                // UTF-16: libplist drops unpaired surrogates without a word.
                if (size > room / 2) return false;
                for (std::uint64_t k = 0; k < size; ++k) {
                    const std::uint64_t unit = be(at + 2 * k, 2);
                    if (unit == 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
                    if (unit >= 0xD800 && unit <= 0xDBFF) {
                        if (++k == size) return false;
                        const std::uint64_t trail = be(at + 2 * k, 2);
                        if (trail < 0xDC00 || trail > 0xDFFF) return false;
                    }
                }
                return true;
            }
            case 0x8:
                return size + 1 <= room && be(at, size + 1) <= std::numeric_limits<std::uint32_t>::max();
            case 0xA:
            case 0xC:
            case 0xD: {
                const std::uint64_t refs = o.kind == 0xD ? 2 : 1;
                if (size > room || size > room / refSize / refs) return false;
                o.first = at;
                o.count = size * refs;
                return true;
            }
            default: return false;
        }
    };

    const std::uint64_t maxNodes = std::min<std::uint64_t>(kMaxNodesPerByte * n + 4096, std::numeric_limits<std::uint32_t>::max());
    std::vector<std::uint8_t> state(objects, 0);   // 0 unseen, 1 on the current path, 2 done
    std::vector<std::uint8_t> height(objects, 0);  // containers nested inside, itself included
    std::vector<std::uint32_t> nodes(objects, 0);  // the tree it expands to, capped at maxNodes
    struct Frame {
        std::uint64_t index;
        Object object;
        std::uint64_t next = 0;
        std::uint64_t height = 0, nodes = 1;
    };
    std::vector<Frame> stack;
    // Enters an object: a scalar is finished at once, a container is pushed.
    auto enter = [&](std::uint64_t index) {
        Object o;
        if (!read(index, o)) return false;
        if (o.kind != 0xA && o.kind != 0xC && o.kind != 0xD) {
            state[index] = 2;
            nodes[index] = 1;
            return true;
        }
        if (stack.size() >= kMaxPropertyListDepth) return false;
        state[index] = 1;
        stack.push_back({index, o});
        return true;
    };
    auto finish = [&](Frame& parent, std::uint64_t child) {
        parent.height = std::max<std::uint64_t>(parent.height, height[child]);
        parent.nodes = std::min(parent.nodes + nodes[child], maxNodes + 1);
        return parent.nodes <= maxNodes;
    };
    if (!enter(top)) return false;
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == f.object.count) {
            const std::uint64_t index = f.index;
            height[index] = static_cast<std::uint8_t>(f.height + 1);
            nodes[index] = static_cast<std::uint32_t>(f.nodes);
            state[index] = 2;
            stack.pop_back();
            if (height[index] > kMaxPropertyListDepth) return false;
            if (!stack.empty() && !finish(stack.back(), index)) return false;
            continue;
        }
        const std::uint64_t child = be(f.object.first + f.next * refSize, refSize);
        const bool isKey = f.object.kind == 0xD && f.next < f.object.count / 2;
        ++f.next;
        if (child >= objects || state[child] == 1) return false;  // dangling, or a cycle
        if (isKey) {
            const std::uint64_t offset = be(table + child * offsetSize, offsetSize);
            if (offset >= table || ((b[offset] >> 4) != 0x5 && (b[offset] >> 4) != 0x6)) return false;
        }
        if (state[child] == 2) {
            if (!finish(f, child)) return false;
            continue;
        }
        const std::size_t depth = stack.size();
        if (!enter(child)) return false;
        if (stack.size() == depth && !finish(stack.back(), child)) return false;
    }
    return nodes[top] <= maxNodes;
}

}  // namespace kz::platform::linux_backend::parsers
