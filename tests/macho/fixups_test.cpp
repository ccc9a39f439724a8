// The dyld information readers against streams written out by hand from
// the opcode definitions of <mach-o/loader.h>: every opcode form, and the
// malformed streams each refused with a LoadError.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/macho/macho_fixups.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the characters and then a 0 byte, the form a symbol name takes in a bind stream and on
// an export trie edge. The left side is taken by value, so chains such as Bytes{...} + "_x" +
// Bytes{...} build one vector from left to right.
Bytes operator+(Bytes a, const std::string& text) {  // a name and its ending zero
    a.insert(a.end(), text.begin(), text.end());
    a.push_back(0);
    return a;
}
// Plain concatenation, so opcode bytes can follow a name in the same chain.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(MachOFixups, RebaseOpcodesNameEveryPlace) {
    // Each rebase of a pointer moves the address on by 8 after it is recorded. So 0x52 records 16
    // and 24 and leaves 32. The skipping form records 40, adds 8 + 8 to reach 56, records 56, and
    // leaves 72.
    const Bytes stream = {
        0x11,              // SET_TYPE_IMM pointer
        0x21, 0x10,        // SET_SEGMENT_AND_OFFSET_ULEB segment 1, offset 16
        0x52,              // DO_REBASE_IMM_TIMES 2: 16, 24
        0x41,              // ADD_ADDR_IMM_SCALED 1: 32 -> 40
        0x80, 0x02, 0x08,  // DO_REBASE_ULEB_TIMES_SKIPPING_ULEB 2, skip 8: 40, 56
        0x70, 0x10,        // DO_REBASE_ADD_ADDR_ULEB 16: 72, then 96
        0x61, 0x01,        // DO_REBASE_ULEB_TIMES 1: 96
        0x00,              // DONE
        0x51,              // (after DONE: not read)
    };
    // If the 0x51 after DONE were read, a seventh place at 104 would appear, and the size check
    // would fail.
    const std::vector<std::uint64_t> want = {16, 24, 40, 56, 72, 96};
    const auto places = macho::readRebases(stream.data(), stream.size());
    // ASSERT rather than EXPECT, so the loop below never indexes past a short result.
    ASSERT_EQ(places.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(places[i].segment, 1u);
        EXPECT_EQ(places[i].offset, want[i]) << i;
    }
}

TEST(MachOFixups, BindOpcodesNameSymbolLibraryAndPlace) {
    // Ordinal, symbol, type and segment persist across DO_BIND opcodes. 0x3e sign-extends its
    // immediate 0xe to -2. The SLEB byte 0x7c has bit 6 set, so it reads as 124 - 128 = -4.
    const Bytes stream = Bytes{0x11, 0x40} + "_malloc" +  // ordinal 1, symbol
                         Bytes{0x51, 0x72, 0x08, 0x90} +  // pointer, segment 2 offset 8, DO_BIND
                         Bytes{0x41} + "_maybe" +          // weak import
                         Bytes{0xb1} +                     // DO_BIND_ADD_ADDR_IMM_SCALED 1: 16, then 32
                         Bytes{0x3e, 0x40} + "_free" +     // SET_DYLIB_SPECIAL_IMM -2 (flat)
                         Bytes{0x60, 0x7c} +               // SET_ADDEND_SLEB -4
                         Bytes{0xc0, 0x02, 0x10} +         // DO_BIND_ULEB_TIMES_SKIPPING_ULEB 2, skip 16: 32, 56
                         Bytes{0x00};
    // false: a plain bind stream, in which DONE ends reading.
    const auto binds = macho::readBinds(stream.data(), stream.size(), false);
    struct Want {
        const char* symbol;
        int ordinal;
        std::uint64_t offset;
        bool weak;
        std::int64_t addend;
    };
    // The weak flag belongs to each SET_SYMBOL opcode, so _free, set with flags 0, is not weak.
    // The -4 addend stays for both of _free's binds.
    const Want want[] = {{"_malloc", 1, 8, false, 0}, {"_maybe", 1, 16, true, 0}, {"_free", -2, 32, false, -4}, {"_free", -2, 56, false, -4}};
    ASSERT_EQ(binds.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(binds[i].symbol, want[i].symbol);
        EXPECT_EQ(binds[i].ordinal, want[i].ordinal);
        EXPECT_EQ(binds[i].place.segment, 2u);
        EXPECT_EQ(binds[i].place.offset, want[i].offset);
        EXPECT_EQ(binds[i].weakImport, want[i].weak);
        EXPECT_EQ(binds[i].addend, want[i].addend);
    }
}

TEST(MachOFixups, LazyBindEntriesEachEndWithDone) {
    // Each entry sets segment 2 and an offset, ordinal 1 and a symbol, binds, then closes with
    // DONE.
    const Bytes stream = Bytes{0x72, 0x00, 0x11, 0x40} + "_a" + Bytes{0x90, 0x00} +
                         Bytes{0x72, 0x08, 0x11, 0x40} + "_b" + Bytes{0x90, 0x00};
    // true reads DONE as the end of one lazy entry, not of the stream.
    const auto lazy = macho::readBinds(stream.data(), stream.size(), true);
    ASSERT_EQ(lazy.size(), 2u);
    EXPECT_EQ(lazy[1].symbol, "_b");
    EXPECT_EQ(lazy[1].place.offset, 8u);
    EXPECT_EQ(macho::readBinds(stream.data(), stream.size(), false).size(), 1u) << "DONE ends a plain stream";
}

TEST(MachOFixups, MalformedStreamsAreRefused) {
    // Cases in order: a ULEB whose continuation bit has no next byte; a rebase before any segment;
    // rebase type 2; opcode 0x90, above the rebase opcodes; a bind before any segment; an
    // unterminated name; the threaded opcode 0xd0; and ten 0xff bytes, which carry 70 bits.
    const struct {
        const char* what;
        Bytes stream;
        bool rebase;
        const char* says;
    } cases[] = {
        {"a number cut off", {0x21, 0x80}, true, "ends in the middle"},
        {"a rebase before a segment", {0x11, 0x51}, true, "before it names a segment"},
        {"a text rebase", {0x12}, true, "rebase type 2"},
        {"an unknown rebase opcode", {0x90}, true, "unknown opcode"},
        {"a bind before a segment", Bytes{0x11, 0x40} + "_x" + Bytes{0x90}, false, "before it names a segment"},
        {"a name without its zero", {0x40, '_', 'x'}, false, "ending zero"},
        {"threaded binds", {0xd0}, false, "threaded"},
        {"a number wider than 64 bits", {0x72, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, false, "wider"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A stream read without a throw is reported. Any exception other than LoadError escapes
        // the loop and fails the test.
        try {
            if (c.rebase)
                macho::readRebases(c.stream.data(), c.stream.size());
            else
                macho::readBinds(c.stream.data(), c.stream.size(), false);
            ADD_FAILURE() << "not refused";
        } catch (const macho::LoadError& e) {
            // The message must contain the case's phrase, which tells apart refusals that share
            // the exception type.
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

TEST(MachOFixups, ExportTrieFindsExactNamesOnly) {
    // root -"_"-> node 5 -"plugMain"-> 33 (0x1234), -"SetLogCallback"-> 38 (0x40)
    const Bytes trie = Bytes{0x00, 0x01} + "_" + Bytes{5} +
                       Bytes{0x00, 0x02} + "plugMain" + Bytes{33} + "SetLogCallback" + Bytes{38} +
                       Bytes{0x03, 0x00, 0xb4, 0x24, 0x00} +  // flags 0, address 0x1234, no children
                       Bytes{0x02, 0x00, 0x40, 0x00};
    // The hand-written offsets 33 and 38 only hold if the layout is exactly 42 bytes.
    ASSERT_EQ(trie.size(), 42u);
    EXPECT_EQ(macho::findExport(trie.data(), trie.size(), "_plugMain"), std::optional<std::uint64_t>(0x1234));
    EXPECT_EQ(macho::findExport(trie.data(), trie.size(), "_SetLogCallback"), std::optional<std::uint64_t>(0x40));
    // Prefixes, extensions, an edge name without the root's "_", and "" all end at nodes with no
    // terminal data, or off every edge.
    for (const char* absent : {"_plug", "_plugMainX", "_", "", "plugMain", "_SetLog"})
        EXPECT_FALSE(macho::findExport(trie.data(), trie.size(), absent)) << absent;
    // A child offset past the end, and a re-export.
    Bytes broken = trie;
    // The root's only child offset, now past the 42 bytes.
    broken[4] = 100;
    EXPECT_THROW(macho::findExport(broken.data(), broken.size(), "_plugMain"), macho::LoadError);
    Bytes reexport = trie;
    // Node 33's flags byte set to 8, the re-export flag, which findExport refuses rather than
    // reading on as an address.
    reexport[34] = 0x08;
    EXPECT_THROW(macho::findExport(reexport.data(), reexport.size(), "_plugMain"), macho::LoadError);
}

}  // namespace
