/*
 * readPeNames loads the whole file into a PeReader, checks the DOS, PE, COFF and PE32+ headers,
 * fills the reader's section table, then follows the export, import and delay-import directories.
 * Each directory holds relative virtual addresses that fileOffset maps to file positions through
 * that table, so sections must be filled before any fileOffset call. Every byte read goes through
 * read or text, which throw when they would go past the end, so a truncated file ends in
 * std::runtime_error.
 */
#pragma once
// Reads the export and import names of a 64-bit PE file (a DLL) straight
// from its bytes, the way a loader would see them. Throws std::runtime_error
// on anything that is not a well-formed PE32+ image.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace wintest {

struct PeNames {
    std::vector<std::string> exports;  // exported names, in the file's order
    std::vector<std::string> imports;  // imported DLL names, as written
};

namespace detail {

class PeReader {
public:
    explicit PeReader(std::vector<std::uint8_t> data) : bytes(std::move(data)) {}

    template <typename T>
    T read(std::size_t offset) const {
        // Two comparisons, so offset + sizeof(T) is never computed and cannot wrap: a 100-byte
        // file allows read<uint32_t>(96) but throws at 97. memcpy allows unaligned offsets.
        if (offset > bytes.size() || bytes.size() - offset < sizeof(T))
            throw std::runtime_error("PE: read past the end of the file");
        T value;
        std::memcpy(&value, bytes.data() + offset, sizeof(T));
        return value;
    }

    // Reads a NUL-terminated name; one running into the end of the file, or longer than 4096
    // characters, throws.
    std::string text(std::size_t offset) const {
        std::string s;
        while (true) {
            if (offset >= bytes.size()) throw std::runtime_error("PE: unterminated name");
            const char c = static_cast<char>(bytes[offset++]);
            if (c == '\0') return s;
            s.push_back(c);
            if (s.size() > 4096) throw std::runtime_error("PE: name too long");
        }
    }

    struct Section {
        std::uint32_t virtualAddress, virtualSize, rawOffset, rawSize;
    };
    std::vector<Section> sections;

    // Uses the first section whose range, the larger of its virtual and raw sizes, holds rva,
    // keeping the distance from the section start: virtualAddress 0x1000, rawOffset 0x400 and rva
    // 0x1234 give 0x634.
    std::size_t fileOffset(std::uint32_t rva) const {
        for (const Section& s : sections) {
            const std::uint32_t span = s.virtualSize > s.rawSize ? s.virtualSize : s.rawSize;
            if (rva >= s.virtualAddress && rva - s.virtualAddress < span)
                return static_cast<std::size_t>(s.rawOffset) + (rva - s.virtualAddress);
        }
        throw std::runtime_error("PE: address outside every section");
    }

private:
    std::vector<std::uint8_t> bytes;
};

}  // namespace detail

inline PeNames readPeNames(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("PE: cannot open " + path);
    detail::PeReader pe(std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                                  std::istreambuf_iterator<char>()));
    if (pe.read<std::uint16_t>(0) != 0x5A4D) throw std::runtime_error("PE: no MZ header");
    // The 32-bit value at 0x3C is the file offset of the PE signature; the COFF header follows its
    // 4 bytes.
    const std::size_t header = pe.read<std::uint32_t>(0x3C);
    if (pe.read<std::uint32_t>(header) != 0x00004550) throw std::runtime_error("PE: no PE signature");
    const std::size_t coff = header + 4;
    if (pe.read<std::uint16_t>(coff) != 0x8664) throw std::runtime_error("PE: not an x86-64 image");
    const std::uint16_t sectionCount = pe.read<std::uint16_t>(coff + 2);
    const std::uint16_t optionalSize = pe.read<std::uint16_t>(coff + 16);
    const std::size_t optional = coff + 20;
    if (pe.read<std::uint16_t>(optional) != 0x20B) throw std::runtime_error("PE: not PE32+");
    // In the PE32+ optional header the directory count sits at 108 and the 8-byte entries
    // (address, size) start at 112, so directory n's address is at directories + 8 * n.
    const std::uint32_t directoryCount = pe.read<std::uint32_t>(optional + 108);
    const std::size_t directories = optional + 112;

    // The section table follows the optional header, whose size the COFF header gives; each
    // section header is 40 bytes.
    const std::size_t sectionTable = optional + optionalSize;
    for (std::uint16_t i = 0; i < sectionCount; ++i) {
        const std::size_t s = sectionTable + 40u * i;
        pe.sections.push_back({pe.read<std::uint32_t>(s + 12), pe.read<std::uint32_t>(s + 8),
                               pe.read<std::uint32_t>(s + 20), pe.read<std::uint32_t>(s + 16)});
    }

    PeNames names;
    // Directory 0: exports.
    if (directoryCount > 0 && pe.read<std::uint32_t>(directories) != 0) {
        const std::size_t exportDir = pe.fileOffset(pe.read<std::uint32_t>(directories));
        const std::uint32_t nameCount = pe.read<std::uint32_t>(exportDir + 24);
        const std::size_t nameTable = pe.fileOffset(pe.read<std::uint32_t>(exportDir + 32));
        if (nameCount > 65536) throw std::runtime_error("PE: implausible export count");
        for (std::uint32_t i = 0; i < nameCount; ++i)
            names.exports.push_back(pe.text(pe.fileOffset(pe.read<std::uint32_t>(nameTable + 4u * i))));
    }
    // Directory 1: imports, one 20-byte descriptor per DLL, ended by zeros.
    if (directoryCount > 1 && pe.read<std::uint32_t>(directories + 8) != 0) {
        std::size_t descriptor = pe.fileOffset(pe.read<std::uint32_t>(directories + 8));
        // guard caps the walk at 4096 descriptors if the zero terminator never comes.
        for (int guard = 0; guard < 4096; ++guard, descriptor += 20) {
            const std::uint32_t nameRva = pe.read<std::uint32_t>(descriptor + 12);
            const std::uint32_t thunks = pe.read<std::uint32_t>(descriptor + 16);
            if (nameRva == 0 && thunks == 0) break;
            names.imports.push_back(pe.text(pe.fileOffset(nameRva)));
        }
    }
    // Directory 13: delay-load imports count as imports too.
    if (directoryCount > 13 && pe.read<std::uint32_t>(directories + 8 * 13) != 0) {
        std::size_t descriptor = pe.fileOffset(pe.read<std::uint32_t>(directories + 8 * 13));
        // Delay-load descriptors are 32 bytes with the DLL name's address at +4; a zero name ends
        // the list.
        for (int guard = 0; guard < 4096; ++guard, descriptor += 32) {
            const std::uint32_t nameRva = pe.read<std::uint32_t>(descriptor + 4);
            if (nameRva == 0) break;
            names.imports.push_back(pe.text(pe.fileOffset(nameRva)));
        }
    }
    return names;
}

}  // namespace wintest
