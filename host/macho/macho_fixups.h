#pragma once
// The dynamic-linker information of a Mach-O image (LC_DYLD_INFO_ONLY):
// the rebase and bind opcode streams, and the export trie. Every reader is
// bounded by its stream and throws macho::LoadError on a malformed one.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/macho/macho_image.h"

namespace macho {

// One pointer-sized place in a segment that the loader must fix.
struct Place {
    std::uint32_t segment = 0;
    std::uint64_t offset = 0;  // within the segment
};

// Every place the rebase stream names, each to be moved by the slide.
std::vector<Place> readRebases(const std::uint8_t* stream, std::size_t size);

// One import written at a place: the symbol (with its leading underscore),
// the dylib ordinal it comes from (1-based; 0 self, negative special) and
// the addend.
struct Bind {
    Place place;
    std::string symbol;
    int ordinal = 0;
    std::int64_t addend = 0;
    bool weakImport = false;
};

// The binds of a bind stream. `lazy`: the lazy stream, in which DONE ends one
// entry rather than the stream; its entries are bound at load like the rest.
std::vector<Bind> readBinds(const std::uint8_t* stream, std::size_t size, bool lazy);

// The offset from the image base of an exported symbol ("_plugMain"), found
// in the export trie; nothing when the trie does not hold it. Re-exports and
// resolver stubs are refused.
std::optional<std::uint64_t> findExport(const std::uint8_t* trie, std::size_t size, const std::string& symbol);

}  // namespace macho
