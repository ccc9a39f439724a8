// Which slice of a universal file the loader takes: this machine's CPU's,
// wherever it stands in the file, with 32- and 64-bit universal headers.
// Each slice here is only a Mach-O header whose file type marks the slice,
// a type no plugin has, so the loader's refusal names the slice it mapped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/macho/macho_image.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kX86_64 = 0x01000007, kArm64 = 0x0100000c;
#if defined(__aarch64__)
constexpr std::uint32_t kHere = kArm64, kOther = kX86_64;
constexpr const char* kHereName = "arm64";
constexpr const char* kOtherName = "x86_64";
#else
constexpr std::uint32_t kHere = kX86_64, kOther = kArm64;
constexpr const char* kHereName = "x86_64";
constexpr const char* kOtherName = "arm64";
#endif
// The file types that mark the slices (MH_EXECUTE and MH_CORE).
constexpr std::uint32_t kHereType = 2, kOtherType = 4;

void putLe32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void putBe32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
}
void putBe64(Bytes& b, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * (7 - i)));
}

// A 64-bit Mach-O header with no load commands: CPU and file type.
Bytes thinHeader(std::uint32_t cpu, std::uint32_t type) {
    Bytes b(32, 0);
    putLe32(b, 0, 0xfeedfacf);
    putLe32(b, 4, cpu);
    putLe32(b, 12, type);
    return b;
}

struct SliceSpec {
    std::uint32_t cpu;
    std::uint32_t type;
    bool truncated = false;  // its entry reaches past the end of the file
};

// A universal file of these slices, in this order, each at a 4 KiB
// boundary as lipo places them; `wide`: the 64-bit universal header.
Bytes universal(const std::vector<SliceSpec>& slices, bool wide) {
    const std::size_t entry = wide ? 32 : 20;
    Bytes b(4096 * (slices.size() + 1), 0);
    putBe32(b, 0, wide ? 0xcafebabf : 0xcafebabe);
    putBe32(b, 4, static_cast<std::uint32_t>(slices.size()));
    for (std::size_t i = 0; i < slices.size(); ++i) {
        const std::size_t at = 8 + i * entry, offset = 4096 * (i + 1);
        const std::uint64_t size = slices[i].truncated ? 8192 : 32;
        putBe32(b, at, slices[i].cpu);
        if (wide) {
            putBe64(b, at + 8, offset);
            putBe64(b, at + 16, size);
        } else {
            putBe32(b, at + 8, static_cast<std::uint32_t>(offset));
            putBe32(b, at + 12, static_cast<std::uint32_t>(size));
        }
        const Bytes header = thinHeader(slices[i].cpu, slices[i].type);
        std::copy(header.begin(), header.end(), b.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    return b;
}

std::string refusal(const Bytes& file) {
    const fs::path path = fs::temp_directory_path() / ("caldrift-slice-" + std::to_string(::getpid()) + ".dylib");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                static_cast<std::streamsize>(file.size()));
    std::string answer = "(loaded)";
    try {
        macho::Image::load(path.string());
    } catch (const macho::LoadError& e) {
        answer = e.what();
    }
    fs::remove(path);
    return answer;
}

TEST(MachOSlices, TheLoaderTakesThisMachinesSliceWhereverItStands) {
    const std::string here = "of type " + std::to_string(kHereType) + ",";
    const std::string noHere = std::string("holds no ") + kHereName + " code (its slices: " + kOtherName + ")";
    const std::string cut = std::string("truncated: its ") + kHereName + " slice needs bytes";
    const struct {
        const char* name;
        std::vector<SliceSpec> slices;
        bool wide;
        std::string expected;  // a part of the refusal
    } cases[] = {
        {"this machine's slice first", {{kHere, kHereType}, {kOther, kOtherType}}, false, here},
        {"this machine's slice last", {{kOther, kOtherType}, {kHere, kHereType}}, false, here},
        {"64-bit header, this machine's slice last", {{kOther, kOtherType}, {kHere, kHereType}}, true, here},
        {"the other slice alone", {{kOther, kOtherType}}, false, noHere},
        {"this machine's slice past the end", {{kOther, kOtherType}, {kHere, kHereType, true}}, false, cut},
        {"64-bit header, this machine's slice past the end", {{kOther, kOtherType}, {kHere, kHereType, true}}, true, cut},
    };
    for (const auto& c : cases) {
        const std::string answer = refusal(universal(c.slices, c.wide));
        EXPECT_NE(answer.find(c.expected), std::string::npos) << c.name << ": " << answer;
    }
    // A thin file of the other CPU is refused as such.
    EXPECT_NE(refusal(thinHeader(kOther, kOtherType)).find(std::string("holds ") + kOtherName + " code"),
              std::string::npos);
}

}  // namespace
