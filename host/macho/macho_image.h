#pragma once
// A loader for macOS plugin images on Linux: on x86_64 it takes the x86_64
// slice of a thin or universal Mach-O file (a bundle or a dylib), on aarch64
// the arm64 slice. It maps its segments with their protections, applies its
// rebases and binds (LC_DYLD_INFO_ONLY) against the libSystem shims of
// macho_shims.h, runs its module initialisers and finds its exports in the
// export trie. x86-64 code built for macOS calls and is called the way Linux
// code is (System V ABI); only the libraries differ, and the shims bridge
// them. Apple's arm64 convention differs from Linux aarch64's in variadic
// calls, va_list, long double and plain char: the arm64 shims
// (macho_shims_arm64.cpp) bridge those too.
//
// Anything else is refused before a line of the image runs, with one line
// saying why: another architecture, chained fixups, an import no shim gives
// (named), a file that is not Mach-O or is truncated.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace macho {

class LoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A `.bundle` folder, or a file that starts as a Mach-O or universal file.
bool isMachO(const std::string& path);
// The executable of a bundle folder (Name.bundle/Contents/MacOS/Name), else
// the path itself.
std::string bundleExecutable(const std::string& path);

struct Segment {
    std::string name;
    std::uint64_t vmaddr = 0;
    std::uint64_t vmsize = 0;
    std::uint64_t fileoff = 0;
    std::uint64_t filesize = 0;
    std::uint32_t initprot = 0;
};

class Image {
public:
    // Loads the image; throws LoadError with the reason in one line.
    static std::unique_ptr<Image> load(const std::string& path);
    // Runs the exit handlers the image registered, then unmaps it.
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // An exported C function or object by its C name ("plugMain"); nullptr
    // when the image does not export it.
    void* symbol(const std::string& name) const;

private:
    Image() = default;
    void map(const std::uint8_t* file, std::size_t size);
    void fix(const std::uint8_t* file, std::size_t size);
    void protect();
    void initialise();
    std::uint8_t* at(std::uint32_t segment, std::uint64_t offset, const char* what) const;

    std::uint8_t* base = nullptr;  // where the lowest segment is mapped
    std::size_t span = 0;
    std::uint64_t lowest = 0;      // the lowest segment's vmaddr
    std::vector<Segment> segments;
    std::vector<std::string> dylibs;  // LC_LOAD_DYLIB paths, by ordinal - 1
    std::vector<std::uint8_t> exportTrie;
    std::vector<std::uint64_t> initialisers;  // addresses of the image's initialiser functions
    bool initialised = false;
};

// What Image::load would run of the file at `path` (a bundle folder or a
// file): "Mach-O x86_64", or "Mach-O x86_64 of universal arm64 + x86_64" for
// a universal file; throws LoadError as load() would when no slice runs here.
std::string describe(const std::string& path);

}  // namespace macho
