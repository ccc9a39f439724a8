/*
 * Parses three Mach-O dynamic-linker encodings from raw bytes: the rebase opcode stream into the
 * places holding pointers to rebase, the bind and lazy-bind streams into Bind records giving a
 * symbol, library ordinal, addend and place, and the export trie into one symbol's exported value.
 * A Cursor wraps each stream, reading bytes, LEB128 numbers and zero-ended strings within bounds,
 * and turns malformed input into a LoadError naming the stream and byte position. Only 8-byte
 * pointer fixups are accepted; the opcode loops keep a running segment and offset that each
 * emitting opcode records and then advances.
 */
#include "host/macho/macho_fixups.h"

namespace macho {

namespace {

// Opcode streams hold their operands inline: unsigned and signed LEB128
// numbers and zero-ended strings. A cursor reads them within the stream.
class Cursor {
public:
    Cursor(const std::uint8_t* data, std::size_t size, const char* what) : begin(data), end(data + size), at(data), stream(what) {}
    bool done() const { return at >= end; }
    std::size_t position() const { return static_cast<std::size_t>(at - begin); }
    // Seeking to exactly the stream size is allowed and leaves the cursor done.
    void seek(std::uint64_t position) {
        if (position > static_cast<std::uint64_t>(end - begin)) fail("points outside the stream");
        at = begin + position;
    }
    std::uint8_t byte() {
        if (at >= end) fail("ends in the middle of an entry");
        return *at++;
    }
    // Seven bits per byte, low bits first, until a byte without the top bit. Example: E5 8E 26
    // gives 0x65 + 0x0E<<7 + 0x26<<14 = 624485.
    std::uint64_t uleb() {
        std::uint64_t value = 0;
        for (unsigned shift = 0;; shift += 7) {
            const std::uint8_t b = byte();
            if (shift >= 64) fail("has a number wider than 64 bits");
            value |= static_cast<std::uint64_t>(b & 0x7f) << shift;
            if (!(b & 0x80)) return value;
        }
    }
    std::int64_t sleb() {
        std::uint64_t value = 0;
        unsigned shift = 0;
        std::uint8_t b = 0;
        do {
            b = byte();
            if (shift >= 64) fail("has a number wider than 64 bits");
            value |= static_cast<std::uint64_t>(b & 0x7f) << shift;
            shift += 7;
        } while (b & 0x80);
        // When the last byte's bit 6 is set the value is sign-extended; e.g. the single byte 0x7F
        // gives -1.
        if (shift < 64 && (b & 0x40)) value |= ~std::uint64_t{0} << shift;
        return static_cast<std::int64_t>(value);
    }
    // Reads up to the zero byte and consumes the zero too, so the cursor lands after the string.
    std::string text() {
        const std::uint8_t* start = at;
        while (at < end && *at != 0) ++at;
        if (at >= end) fail("has a name without its ending zero");
        std::string s(reinterpret_cast<const char*>(start), static_cast<std::size_t>(at - start));
        ++at;
        return s;
    }
    [[noreturn]] void fail(const std::string& why) const {
        // Example message: "its export trie loops (at byte 12)".
        throw LoadError(std::string("its ") + stream + " " + why + " (at byte " + std::to_string(position()) + ")");
    }

private:
    const std::uint8_t* begin;
    const std::uint8_t* end;
    const std::uint8_t* at;
    const char* stream;
};

// Each rebased or bound place is one 64-bit pointer, so emitting opcodes step the offset by 8.
constexpr std::uint64_t kPointer = 8;
// A stream that names more places than this is broken (or hostile): no
// image of a plugin's size needs millions of fixups.
constexpr std::size_t kMostPlaces = 1u << 22;

void addPlace(std::vector<Place>& places, std::uint32_t segment, std::uint64_t offset, const Cursor& in) {
    if (places.size() >= kMostPlaces) in.fail("names more places than any image has");
    places.push_back({segment, offset});
}

}  // namespace

std::vector<Place> readRebases(const std::uint8_t* stream, std::size_t size) {
    enum : std::uint8_t {
        kDone = 0x00, kSetType = 0x10, kSetSegmentAndOffset = 0x20, kAddAddr = 0x30, kAddAddrScaled = 0x40,
        kRebaseImmTimes = 0x50, kRebaseUlebTimes = 0x60, kRebaseAddAddr = 0x70, kRebaseTimesSkipping = 0x80,
    };
    Cursor in(stream, size, "rebase information");
    std::vector<Place> places;
    std::uint32_t segment = 0;
    std::uint64_t offset = 0;
    bool haveSegment = false;
    auto rebase = [&]() {
        if (!haveSegment) in.fail("rebases before it names a segment");
        addPlace(places, segment, offset, in);
    };
    while (!in.done()) {
        const std::uint8_t op = in.byte();
        // Each opcode byte keeps the opcode in its high nibble and a small immediate operand in
        // its low nibble.
        const std::uint8_t imm = op & 0x0f;
        switch (op & 0xf0) {
        // The stream may end with this opcode or simply run out; both return the places collected
        // so far.
        case kDone: return places;
        case kSetType:
            if (imm != 1) in.fail("asks for rebase type " + std::to_string(imm) + "; only pointers are supported");
            break;
        // The segment index comes from the immediate (0..15), the offset within it from the
        // following ULEB.
        case kSetSegmentAndOffset: segment = imm; offset = in.uleb(); haveSegment = true; break;
        case kAddAddr: offset += in.uleb(); break;
        // Example: immediate 2 moves the offset on by 16 bytes, two pointers.
        case kAddAddrScaled: offset += imm * kPointer; break;
        case kRebaseImmTimes:
            for (unsigned i = 0; i < imm; ++i, offset += kPointer) rebase();
            break;
        case kRebaseUlebTimes: {
            const std::uint64_t count = in.uleb();
            for (std::uint64_t i = 0; i < count; ++i, offset += kPointer) rebase();
            break;
        }
        // Rebases at the current offset, then moves past that pointer plus the extra ULEB
        // distance.
        case kRebaseAddAddr: rebase(); offset += in.uleb() + kPointer; break;
        case kRebaseTimesSkipping: {
            const std::uint64_t count = in.uleb();
            const std::uint64_t skip = in.uleb();
            // Example: offset 0x100, count 3, skip 8 gives places 0x100, 0x110 and 0x120.
            for (std::uint64_t i = 0; i < count; ++i, offset += skip + kPointer) rebase();
            break;
        }
        default: in.fail("has the unknown opcode " + std::to_string(op));
        }
    }
    return places;
}

std::vector<Bind> readBinds(const std::uint8_t* stream, std::size_t size, bool lazy) {
    enum : std::uint8_t {
        kDone = 0x00, kOrdinalImm = 0x10, kOrdinalUleb = 0x20, kOrdinalSpecial = 0x30, kSymbol = 0x40,
        kSetType = 0x50, kAddend = 0x60, kSetSegmentAndOffset = 0x70, kAddAddr = 0x80, kBind = 0x90,
        kBindAddAddr = 0xa0, kBindAddAddrScaled = 0xb0, kBindTimesSkipping = 0xc0, kThreaded = 0xd0,
    };
    Cursor in(stream, size, lazy ? "lazy bind information" : "bind information");
    std::vector<Bind> binds;
    // current carries over between binds: each opcode changes one field and later binds reuse the
    // rest.
    Bind current;
    bool haveSegment = false;
    bool haveSymbol = false;
    auto bind = [&]() {
        if (!haveSegment || !haveSymbol) in.fail("binds before it names a segment and a symbol");
        if (binds.size() >= kMostPlaces) in.fail("names more places than any image has");
        binds.push_back(current);
    };
    while (!in.done()) {
        const std::uint8_t op = in.byte();
        const std::uint8_t imm = op & 0x0f;
        switch (op & 0xf0) {
        case kDone:
            if (!lazy) return binds;
            // Lazy streams hold many entries each ended by this opcode, so reading goes on to the
            // stream's end.
            break;  // the end of one lazy entry
        case kOrdinalImm: current.ordinal = imm; break;
        // Masked to 31 bits so the ordinal stays a non-negative int.
        case kOrdinalUleb: current.ordinal = static_cast<int>(in.uleb() & 0x7fffffff); break;
        // The immediate is sign-extended through 0xF0, giving the negative special ordinals: 0xF
        // gives -1, 0xE gives -2; 0 stays 0.
        case kOrdinalSpecial: current.ordinal = imm == 0 ? 0 : static_cast<int>(static_cast<std::int8_t>(0xf0 | imm)); break;
        case kSymbol:
            current.symbol = in.text();
            // Bit 0 of the immediate marks the import as weak.
            current.weakImport = (imm & 0x1) != 0;
            haveSymbol = true;
            break;
        case kSetType:
            if (imm != 1) in.fail("asks for bind type " + std::to_string(imm) + "; only pointers are supported");
            break;
        case kAddend: current.addend = in.sleb(); break;
        case kSetSegmentAndOffset:
            current.place.segment = imm;
            current.place.offset = in.uleb();
            haveSegment = true;
            break;
        case kAddAddr: current.place.offset += in.uleb(); break;
        case kBind: bind(); current.place.offset += kPointer; break;
        case kBindAddAddr: bind(); current.place.offset += in.uleb() + kPointer; break;
        // Example: immediate 3 binds, then moves on 3*8 + 8 = 32 bytes.
        case kBindAddAddrScaled: bind(); current.place.offset += imm * kPointer + kPointer; break;
        case kBindTimesSkipping: {
            const std::uint64_t count = in.uleb();
            const std::uint64_t skip = in.uleb();
            for (std::uint64_t i = 0; i < count; ++i, current.place.offset += skip + kPointer) bind();
            break;
        }
        // in.fail never returns, so this case does not fall into the next.
        case kThreaded: in.fail("uses threaded binds (chained fixups), which this loader does not support");
        default: in.fail("has the unknown opcode " + std::to_string(op));
        }
    }
    return binds;
}

// Each node starts with a ULEB size of its terminal info (flags then value when a symbol ends
// there), followed by a child count byte and, per child, an edge string and a ULEB offset from the
// trie's start. Empty tries, nodes without terminal info and missing edges all give nullopt.
std::optional<std::uint64_t> findExport(const std::uint8_t* trie, std::size_t size, const std::string& symbol) {
    constexpr std::uint64_t kReexport = 0x08;
    constexpr std::uint64_t kStubAndResolver = 0x10;
    if (size == 0) return std::nullopt;
    Cursor in(trie, size, "export trie");
    std::size_t matched = 0;
    // Each step goes to a child further on; a trie that loops is malformed.
    for (std::size_t steps = 0; steps <= symbol.size() + 1; ++steps) {
        const std::uint64_t terminalSize = in.uleb();
        const std::size_t childrenAt = in.position() + static_cast<std::size_t>(terminalSize);
        if (matched == symbol.size()) {
            // The whole name matched but no symbol ends at this node, so the name is not exported.
            if (terminalSize == 0) return std::nullopt;
            const std::uint64_t flags = in.uleb();
            if (flags & kReexport) in.fail("re-exports " + symbol + " from another image");
            if (flags & kStubAndResolver) in.fail("gives " + symbol + " through a resolver function");
            // The value read from the terminal info is returned as stored, with no base added.
            return in.uleb();
        }
        in.seek(childrenAt);
        const unsigned children = in.byte();
        bool descended = false;
        for (unsigned c = 0; c < children && !descended; ++c) {
            const std::string edge = in.text();
            const std::uint64_t child = in.uleb();
            // An edge matches only when it equals the next part of the symbol in full. Example:
            // for "_plugMain", an edge "_p" moves matched to 2, then an edge "lugMain" brings it
            // to 9, the symbol's length.
            if (!edge.empty() && symbol.compare(matched, edge.size(), edge) == 0) {
                matched += edge.size();
                in.seek(child);
                descended = true;
            }
        }
        // No child continues the name, so the symbol is absent.
        if (!descended) return std::nullopt;
    }
    in.fail("loops");
}

}  // namespace macho
