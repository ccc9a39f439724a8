/*
 * Loads one Mach-O plugin image into this process in four steps that load() runs in order: map()
 * walks the load commands, records segments, dylib paths and initialiser slots, reserves one
 * PROT_NONE span and copies each segment into it; fix() slides rebased pointers and writes
 * resolved imports; protect() gives each segment its own protections; initialise() runs the
 * image's initialisers. The members lowest, base and span, set by map(), turn any vmaddr into a
 * host address as base + (vmaddr - lowest), and every later step relies on them. readImageFile()
 * and chooseSlice() come before both load() and describe(), so both refuse the same files with the
 * same message.
 */
#include "host/macho/macho_image.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "host/macho/macho_fixups.h"
#include "host/macho/macho_shims.h"

namespace macho {

namespace {

constexpr std::uint32_t kMagic64 = 0xfeedfacf;
constexpr std::uint32_t kMagic32 = 0xfeedface;
constexpr std::uint32_t kFatMagic = 0xcafebabe;    // big-endian on disk
constexpr std::uint32_t kFatMagic64 = 0xcafebabf;
constexpr std::uint32_t kCpuX86_64 = 0x01000007;
constexpr std::uint32_t kCpuArm64 = 0x0100000c;
// The slice this machine runs: its own CPU's.
#if defined(__aarch64__)
constexpr std::uint32_t kCpuHere = kCpuArm64;
#else
constexpr std::uint32_t kCpuHere = kCpuX86_64;
#endif
constexpr std::uint32_t kFileDylib = 6;
constexpr std::uint32_t kFileBundle = 8;

constexpr std::uint32_t kLoadDylib = 0xc;
constexpr std::uint32_t kLoadWeakDylib = 0x80000018;
constexpr std::uint32_t kReexportDylib = 0x8000001f;
constexpr std::uint32_t kLoadUpwardDylib = 0x80000023;
constexpr std::uint32_t kSegment64 = 0x19;
constexpr std::uint32_t kDyldInfo = 0x22;
constexpr std::uint32_t kDyldInfoOnly = 0x80000022;
constexpr std::uint32_t kDyldExportsTrie = 0x80000033;
constexpr std::uint32_t kDyldChainedFixups = 0x80000034;

constexpr std::uint32_t kSectionType = 0xff;
constexpr std::uint32_t kModInitFuncPointers = 0x9;
constexpr std::uint32_t kThreadLocalVariables = 0x13;
constexpr std::uint32_t kInitFuncOffsets = 0x16;

// Segments are mapped and protected in pages of this kernel (4 KiB on
// x86_64; 4, 16 or 64 KiB on aarch64). Mac linkers align x86_64 segments
// to 4 KiB and arm64 ones to 16 KiB.
std::uint64_t pageSize() {
    // Asked of the kernel once, on first use, and kept for every later call.
    static const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    return page;
}

// Reads in host byte order through memcpy, which tolerates unaligned fields; this matches the file
// only on a little-endian host such as x86_64 or aarch64 Linux.
std::uint32_t le32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
std::uint64_t le64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
// Built byte by byte, so universal headers read the same on any host; for example bytes 00 00 00
// 02 give 2.
std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint64_t be64(const std::uint8_t* p) { return std::uint64_t{be32(p)} << 32 | be32(p + 4); }

// Unknown CPU types fall back to their decimal number, so every refusal can still name what the
// file holds.
std::string cpuName(std::uint32_t cpu) {
    switch (cpu) {
    case 0x01000007: return "x86_64";
    case 0x0100000c: return "arm64";
    case 0x0200000c: return "arm64_32";
    case 7: return "i386";
    case 12: return "arm";
    case 18: return "ppc";
    case 0x01000012: return "ppc64";
    default: return "CPU type " + std::to_string(cpu);
    }
}

// Two lowercase digits per byte, separated by spaces: the bytes 0x12 and 0xab give "12 ab".
std::string hexBytes(const std::uint8_t* p, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

bool isFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The slice of this machine's CPU in a universal file, or the whole of a thin one.
struct Slice {
    std::size_t offset = 0;
    std::size_t size = 0;
    // Built in header order before any slice is chosen, so the error for a missing slice can list
    // all of them.
    std::string held;  // the universal file's slices ("arm64, x86_64"); empty for a thin file
};

const std::string kHere = cpuName(kCpuHere);
const std::string kOnlyHere = "only " + kHere + " Mach-O code runs here";

Slice chooseSlice(const std::vector<std::uint8_t>& file) {
    // Eight bytes are enough for a magic plus either a CPU type or a slice count, which is all
    // this function reads before it branches.
    if (file.size() < 8) throw LoadError("it is not a Mach-O file: it is only " + std::to_string(file.size()) + " bytes long");
    const std::uint32_t big = be32(file.data());
    if (big == kFatMagic || big == kFatMagic64) {
        const bool wide = big == kFatMagic64;
        // Each universal entry is 20 bytes, or 32 in the 64-bit form; the CPU type and the offset
        // sit at bytes 0 and 8 in both, and the size sits at 12 or 16.
        const std::size_t entry = wide ? 32 : 20;
        const std::uint32_t count = be32(file.data() + 4);
        // A zero count or one above 64 is refused before the bounds check, so a damaged header
        // cannot make the loops below run billions of times.
        if (count == 0 || count > 64) throw LoadError("its universal header lists " + std::to_string(count) + " slices");
        if (8 + std::size_t{count} * entry > file.size())
            throw LoadError("it is truncated: its universal header lists " + std::to_string(count) +
                            " slices the file does not hold");
        std::string held;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* e = file.data() + 8 + i * entry;
            held += (held.empty() ? "" : ", ") + cpuName(be32(e));
        }
        // The first entry whose CPU matches this machine wins, and only that entry's range is
        // checked against the file; the range check is written as size > file.size() - offset so
        // that it cannot overflow.
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* e = file.data() + 8 + i * entry;
            const std::uint32_t cpu = be32(e);
            const std::uint64_t offset = wide ? be64(e + 8) : be32(e + 8);
            const std::uint64_t size = wide ? be64(e + 16) : be32(e + 12);
            if (cpu != kCpuHere) continue;
            if (offset > file.size() || size > file.size() - offset)
                throw LoadError("it is truncated: its " + kHere + " slice needs bytes " + std::to_string(offset) + ".." +
                                std::to_string(offset + size) + ", the file has " + std::to_string(file.size()));
            return {static_cast<std::size_t>(offset), static_cast<std::size_t>(size), held};
        }
        throw LoadError("it holds no " + kHere + " code (its slices: " + held + "); " + kOnlyHere);
    }
    const std::uint32_t magic = le32(file.data());
    if (magic == kMagic64 || magic == kMagic32) {
        const std::uint32_t cpu = le32(file.data() + 4);
        if (cpu != kCpuHere) throw LoadError("it holds " + cpuName(cpu) + " code; " + kOnlyHere);
        // A thin file is its own slice, so offset 0 and the whole length are returned with an
        // empty list of held slices.
        return {0, file.size(), ""};
    }
    // These two magics are what a thin file looks like when the check above fails; the message
    // names them big-endian and refuses them.
    if (magic == 0xcffaedfe || magic == 0xcefaedfe)
        throw LoadError("it is a big-endian Mach-O file; " + kOnlyHere);
    throw LoadError("it is not a Mach-O file (it starts with " + hexBytes(file.data(), 4) + ")");
}

}  // namespace

bool isMachO(const std::string& path) {
    if (isFolder(path)) {
        // Trailing slashes are skipped; n >= 7 demands at least one character before ".bundle", so
        // "X.bundle/" passes (n = 7, comparing from index 1) but a bare ".bundle" does not.
        const std::size_t n = path.find_last_not_of('/');
        return n != std::string::npos && n >= 7 && path.compare(n - 6, 7, ".bundle") == 0;
    }
    std::ifstream in(path, std::ios::binary);
    std::uint8_t head[4] = {};
    // Any file shorter than four bytes, or one that cannot be opened, counts as not Mach-O rather
    // than as an error.
    if (!in.read(reinterpret_cast<char*>(head), 4)) return false;
    const std::uint32_t big = be32(head);
    const std::uint32_t little = le32(head);
    return big == kFatMagic || big == kFatMagic64 || little == kMagic64 || little == kMagic32 ||
           little == 0xcffaedfe || little == 0xcefaedfe;
}

std::string bundleExecutable(const std::string& path) {
    if (!isFolder(path)) return path;
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // With no slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is used.
    // "/a/Foo.bundle/" becomes "/a/Foo.bundle/Contents/MacOS/Foo".
    std::string name = folder.substr(folder.find_last_of('/') + 1);
    const std::size_t dot = name.rfind(".bundle");
    if (dot != std::string::npos) name.erase(dot);
    return folder + "/Contents/MacOS/" + name;
}

namespace {

std::vector<std::uint8_t> readImageFile(const std::string& path) {
    const std::string file = bundleExecutable(path);
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) throw LoadError("cannot open '" + file + "': " + std::strerror(errno));
    // Checked with stat before the file is opened, so a folder without the expected executable, or
    // a device, is refused by name instead of being read.
    if (!S_ISREG(info.st_mode)) throw LoadError("'" + file + "' is not a file");
    if (info.st_size > (off_t{1} << 30)) throw LoadError("it is larger than 1 GiB, more than any plugin");
    std::ifstream in(file, std::ios::binary);
    if (!in) throw LoadError("cannot open '" + file + "': " + std::strerror(errno));
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

std::string describe(const std::string& path) {
    const Slice slice = chooseSlice(readImageFile(path));
    std::string held = slice.held;
    // Each ", " becomes " + ", so "arm64, x86_64" reads as "arm64 + x86_64"; the search goes on
    // from the replaced spot, and " + " holds no comma to find again.
    for (std::size_t at = held.find(", "); at != std::string::npos; at = held.find(", ", at)) held.replace(at, 2, " + ");
    return "Mach-O " + kHere + (held.empty() ? "" : " of universal " + held);
}

std::unique_ptr<Image> Image::load(const std::string& path) {
    const std::vector<std::uint8_t> bytes = readImageFile(path);
    const Slice slice = chooseSlice(bytes);
    // If any step below throws, the unique_ptr destroys the half-built image, so ~Image must cope
    // with base still being null or initialised still being false.
    std::unique_ptr<Image> image(new Image());
    image->map(bytes.data() + slice.offset, slice.size);
    image->fix(bytes.data() + slice.offset, slice.size);
    image->protect();
    image->initialise();
    return image;
}

void Image::map(const std::uint8_t* file, std::size_t size) {
    if (size < 32) throw LoadError("it is truncated: " + std::to_string(size) + " bytes, less than a Mach-O header");
    if (le32(file) != kMagic64) throw LoadError("it is a 32-bit Mach-O file; " + kOnlyHere);
    const std::uint32_t fileType = le32(file + 12);
    if (fileType != kFileBundle && fileType != kFileDylib)
        throw LoadError("it is a Mach-O file of type " + std::to_string(fileType) + ", not a bundle or a dylib");
    const std::uint32_t commandCount = le32(file + 16);
    const std::uint32_t commandBytes = le32(file + 20);
    // Checked against size - 32 after size >= 32 is known, so the subtraction cannot wrap.
    if (commandBytes > size - 32) throw LoadError("it is truncated: its load commands run past the end of the file");

    const std::uint8_t* command = file + 32;
    const std::uint8_t* commandsEnd = command + commandBytes;
    std::uint64_t highest = 0;
    // Starts at the largest value so that the first mapped segment sets it; segments of zero size
    // never lower it.
    lowest = ~std::uint64_t{0};
    for (std::uint32_t i = 0; i < commandCount; ++i) {
        if (commandsEnd - command < 8) throw LoadError("it is truncated: load command " + std::to_string(i) + " is cut off");
        const std::uint32_t cmd = le32(command);
        const std::uint32_t cmdSize = le32(command + 4);
        // Each command must be at least 8 bytes and end within commandsEnd, so fix() can later
        // walk the same commands without checking them again.
        if (cmdSize < 8 || cmdSize > static_cast<std::size_t>(commandsEnd - command))
            throw LoadError("load command " + std::to_string(i) + " has a size that does not fit");
        if (cmd == kDyldChainedFixups)
            throw LoadError("it uses chained fixups (LC_DYLD_CHAINED_FIXUPS), which this loader does not support; "
                            "link it for macOS 11 or older, or with -no_fixup_chains");
        if (cmd == kSegment64) {
            if (cmdSize < 72) throw LoadError("a segment command is cut off");
            Segment s;
            s.name.assign(reinterpret_cast<const char*>(command + 8), strnlen(reinterpret_cast<const char*>(command + 8), 16));
            s.vmaddr = le64(command + 24);
            s.vmsize = le64(command + 32);
            s.fileoff = le64(command + 40);
            s.filesize = le64(command + 48);
            s.initprot = le32(command + 60);
            const std::uint32_t sections = le32(command + 64);
            // Each section entry is 80 bytes after the 72-byte segment header: a cmdSize of 232
            // holds at most 2.
            if (std::uint64_t{sections} * 80 > cmdSize - 72) throw LoadError("segment " + s.name + " lists more sections than it holds");
            if (s.fileoff > size || s.filesize > size - s.fileoff)
                throw LoadError("it is truncated: segment " + s.name + " needs bytes " + std::to_string(s.fileoff) + ".." +
                                std::to_string(s.fileoff + s.filesize) + ", the file has " + std::to_string(size));
            // Limits each segment to 4 GiB and its address to below 1 TiB, which keeps highest -
            // lowest and the span small enough to reserve.
            if (s.filesize > s.vmsize || s.vmaddr % 4096 != 0 || s.vmsize > (std::uint64_t{1} << 32) ||
                s.vmaddr > (std::uint64_t{1} << 40))
                throw LoadError("segment " + s.name + " has an address or size that does not fit");
            // A kernel with larger pages (64 KiB on some aarch64 machines)
            // cannot give 16 KiB-aligned segments protections of their own.
            if (s.vmsize != 0 && s.vmaddr % pageSize() != 0)
                throw LoadError("segment " + s.name + " starts at " + std::to_string(s.vmaddr) + ", not on a page of this kernel (" +
                                std::to_string(pageSize()) + " bytes), so its protections cannot be set apart from its "
                                "neighbours'; Mac images run here on kernels with 4 or 16 KiB pages");
            // Skipped segments never enter `segments`, so they get no memory and do not count
            // toward lowest or highest.
            if (s.vmsize == 0) {  // __PAGEZERO of an executable, or an empty segment
                command += cmdSize;
                continue;
            }
            for (std::uint32_t k = 0; k < sections; ++k) {
                const std::uint8_t* section = command + 72 + k * 80;
                const std::uint32_t type = le32(section + 64) & kSectionType;
                const std::uint64_t addr = le64(section + 32);
                const std::uint64_t bytes = le64(section + 40);
                // Written as subtractions so that a huge addr or size cannot overflow: the section
                // must start at or after vmaddr and end by vmaddr + vmsize.
                if (addr < s.vmaddr || bytes > s.vmsize || addr - s.vmaddr > s.vmsize - bytes)
                    throw LoadError("a section of segment " + s.name + " lies outside it");
                if (type == kThreadLocalVariables)
                    throw LoadError("it has thread-local variables (__thread_vars), which this loader does not support");
                if (type == kModInitFuncPointers || type == kInitFuncOffsets) {
                    const std::size_t width = type == kModInitFuncPointers ? 8 : 4;
                    // One entry per whole slot, and a trailing partial slot is dropped: 20 bytes
                    // of 8-byte pointers give entries at offsets 0 and 8. The top bit marks a
                    // pointer slot and is clear for a 4-byte offset slot, which initialise() reads
                    // back.
                    for (std::uint64_t at = 0; at + width <= bytes; at += width)
                        initialisers.push_back((type == kModInitFuncPointers ? 1ull << 63 : 0) | (addr + at));
                }
            }
            lowest = std::min(lowest, s.vmaddr);
            highest = std::max(highest, s.vmaddr + s.vmsize);
            segments.push_back(s);
        } else if (cmd == kLoadDylib || cmd == kLoadWeakDylib || cmd == kReexportDylib || cmd == kLoadUpwardDylib) {
            // The name offset must lie past the fixed 24 bytes and within the command, and strnlen
            // stops at the command's end when no terminator is found.
            const std::uint32_t nameAt = cmdSize >= 24 ? le32(command + 8) : 0;
            if (nameAt < 24 || nameAt >= cmdSize) throw LoadError("a dylib command is cut off");
            dylibs.emplace_back(reinterpret_cast<const char*>(command + nameAt), strnlen(reinterpret_cast<const char*>(command + nameAt), cmdSize - nameAt));
        }
        command += cmdSize;
    }
    if (segments.empty()) throw LoadError("it has no segments to map");
    const std::uint64_t page = pageSize();
    // Rounds the distance from the lowest to the highest segment end up to whole pages: with 4 KiB
    // pages, a range of 0x8800 bytes gives a span of 0x9000.
    span = static_cast<std::size_t>((highest - lowest + page - 1) / page * page);
    // One PROT_NONE reservation keeps the segments at their linked distances from each other; gaps
    // between segments stay inaccessible.
    void* reserved = ::mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reserved == MAP_FAILED) throw LoadError("cannot reserve " + std::to_string(span) + " bytes: " + std::strerror(errno));
    base = static_cast<std::uint8_t*>(reserved);
    for (const Segment& s : segments) {
        std::uint8_t* where = base + (s.vmaddr - lowest);
        const std::size_t length = static_cast<std::size_t>((s.vmsize + page - 1) / page * page);
        if (::mprotect(where, length, PROT_READ | PROT_WRITE) != 0)
            throw LoadError("cannot map segment " + s.name + ": " + std::strerror(errno));
        // Only filesize bytes are copied; the rest of vmsize stays zero, as the anonymous mapping
        // gives it, which is what zero-fill sections rely on.
        std::memcpy(where, file + s.fileoff, static_cast<std::size_t>(s.filesize));
    }
}

// segment is an index into `segments`. The place must leave 8 bytes in the segment: with a vmsize
// of 0x1000, offset 0xff8 passes and offset 0xffc throws.
std::uint8_t* Image::at(std::uint32_t segment, std::uint64_t offset, const char* what) const {
    if (segment >= segments.size() || offset > segments[segment].vmsize || segments[segment].vmsize - offset < 8)
        throw LoadError(std::string("its ") + what + " names a place outside its segments (segment " + std::to_string(segment) +
                        ", offset " + std::to_string(offset) + ")");
    return base + (segments[segment].vmaddr - lowest) + offset;
}

void Image::fix(const std::uint8_t* file, std::size_t size) {
    // The dyld information, found again (map() checked the command sizes).
    const std::uint8_t* info = nullptr;
    const std::uint8_t* trieCommand = nullptr;
    const std::uint8_t* command = file + 32;
    // The count is read from the header again, and the command sizes are the ones map() has
    // already bounded.
    for (std::uint32_t i = 0; i < le32(file + 16); ++i) {
        const std::uint32_t cmd = le32(command);
        if (cmd == kDyldInfoOnly || cmd == kDyldInfo) info = command;
        if (cmd == kDyldExportsTrie) trieCommand = command;
        command += le32(command + 4);
    }
    auto range = [&](const std::uint8_t* at, const char* what) -> std::pair<const std::uint8_t*, std::size_t> {
        const std::uint32_t offset = le32(at);
        const std::uint32_t bytes = le32(at + 4);
        // An empty stream comes back as null and zero instead of being checked, so an image
        // without, say, lazy binds passes.
        if (bytes == 0) return {nullptr, 0};
        if (offset > size || bytes > size - offset)
            throw LoadError(std::string("it is truncated: its ") + what + " runs past the end of the file");
        return {file + offset, bytes};
    };
    if (!info && !trieCommand) throw LoadError("it has no dyld information (LC_DYLD_INFO_ONLY)");

    std::vector<Bind> binds;
    if (info) {
        const auto rebases = range(info + 8, "rebase information");
        for (const Place& p : readRebases(rebases.first, rebases.second)) {
            std::uint8_t* where = at(p.segment, p.offset, "rebase information");
            const std::uint64_t target = le64(where);
            // The stored pointer is an unslid vmaddr. It may equal the span's end (one past the
            // image) but no more.
            if (target < lowest || target - lowest > span)
                throw LoadError("its rebase information moves a pointer that points outside the image");
            // Slides by base - lowest: with lowest 0 and base 0x7f0000000000, a stored 0x4010
            // becomes 0x7f0000004010.
            const std::uint64_t moved = target - lowest + reinterpret_cast<std::uint64_t>(base);
            std::memcpy(where, &moved, 8);
        }
        const auto bound = range(info + 16, "bind information");
        binds = readBinds(bound.first, bound.second, false);
        const auto lazy = range(info + 32, "lazy bind information");
        for (Bind& b : readBinds(lazy.first, lazy.second, true)) binds.push_back(std::move(b));
        // Weak binds (info + 24) coalesce weak definitions across images;
        // with one image and no other definitions, the image's own stand.
        const auto trie = range(info + 40, "export trie");
        exportTrie.assign(trie.first, trie.first + trie.second);
    }
    if (trieCommand) {
        const auto trie = range(trieCommand + 8, "export trie");
        // Assigned after the LC_DYLD_INFO trie, so when both commands are present, this trie is
        // the one kept.
        exportTrie.assign(trie.first, trie.first + trie.second);
    }

    // Every import is resolved before any is written: an image with one it
    // cannot have is refused whole.
    std::vector<std::pair<std::uint8_t*, std::uint64_t>> writes;
    std::vector<std::string> missing;
    for (const Bind& b : binds) {
        std::uint8_t* where = at(b.place.segment, b.place.offset, "bind information");
        std::string from = "libSystem";
        void* target = nullptr;
        // Ordinals from 1 up index the recorded dylib paths; -2 is looked up in libSystem; 0, -1
        // and anything past the list make the load fail at once.
        if (b.ordinal >= 1 && static_cast<std::size_t>(b.ordinal) <= dylibs.size()) {
            from = dylibs[static_cast<std::size_t>(b.ordinal) - 1];
            target = resolveImport(from, b.symbol);
        } else if (b.ordinal == -2) {  // flat namespace: whichever image has it
            target = resolveImport("/usr/lib/libSystem.B.dylib", b.symbol);
        } else {
            throw LoadError("it binds " + b.symbol + " to library ordinal " + std::to_string(b.ordinal) +
                            ", which this loader does not support");
        }
        if (!target && !b.weakImport) {
            const std::string name = b.symbol + " (from " + from + ")";
            // Only a repeat of the name just added is skipped, so a symbol bound at several places
            // in a row is listed once.
            if (missing.empty() || missing.back() != name) missing.push_back(name);
            continue;
        }
        // A missing weak import is written as 0 plus its addend; the addend is added with unsigned
        // wrap, so a negative one subtracts.
        writes.emplace_back(where, reinterpret_cast<std::uint64_t>(target) + static_cast<std::uint64_t>(b.addend));
    }
    if (!missing.empty()) {
        std::string list;
        for (std::size_t i = 0; i < missing.size() && i < 8; ++i) list += (i ? ", " : "") + missing[i];
        // At most eight names are shown: with eleven missing, the message lists eight and ends
        // "and 3 more".
        if (missing.size() > 8) list += " and " + std::to_string(missing.size() - 8) + " more";
        throw LoadError("it imports what this loader has no shim for: " + list);
    }
    // Only reached when every required import resolved, so a refused image has none of its bind
    // places written.
    for (const auto& w : writes) std::memcpy(w.first, &w.second, 8);
}

void Image::protect() {
    const std::uint64_t page = pageSize();
    for (const Segment& s : segments) {
        int prot = 0;
        // The Mach-O protection bits 1, 2 and 4 are turned into the matching mmap flags one by
        // one.
        if (s.initprot & 1) prot |= PROT_READ;
        if (s.initprot & 2) prot |= PROT_WRITE;
        if (s.initprot & 4) prot |= PROT_EXEC;
        const std::size_t length = static_cast<std::size_t>((s.vmsize + page - 1) / page * page);
        // Code written by the loader (the copy, the binds) reaches the
        // instruction cache before it runs: aarch64 keeps the two apart.
        if (s.initprot & 4) {
            char* code = reinterpret_cast<char*>(base + (s.vmaddr - lowest));
            // Done while the segment is still writable, before mprotect takes its write access
            // away; only vmsize bytes are flushed, not the rounded length.
            __builtin___clear_cache(code, code + s.vmsize);
        }
        if (::mprotect(base + (s.vmaddr - lowest), length, prot) != 0)
            throw LoadError("cannot protect segment " + s.name + ": " + std::strerror(errno));
    }
}

void Image::initialise() {
    using Initialiser = void (*)(int, const char**, const char**, const char**, const void*);
    std::vector<Initialiser> run;
    for (std::uint64_t entry : initialisers) {
        std::uint64_t address = 0;
        // The pointer slot was rebased by fix(), so it already holds a host address; an offset
        // slot holds a 32-bit offset that is added to base.
        if (entry >> 63) {  // a pointer, already rebased
            std::memcpy(&address, base + ((entry & ~(1ull << 63)) - lowest), 8);
        } else {
            std::uint32_t offset = 0;
            std::memcpy(&offset, base + (entry - lowest), 4);
            address = reinterpret_cast<std::uint64_t>(base) + offset;
        }
        const std::uint64_t start = reinterpret_cast<std::uint64_t>(base);
        bool executable = false;
        for (const Segment& s : segments)
            executable = executable || ((s.initprot & 4) && address >= start + (s.vmaddr - lowest) &&
                                        address < start + (s.vmaddr - lowest) + s.vmsize);
        // Every initialiser is checked against the executable segments before any of them runs, so
        // one bad entry refuses the image with none of its code run.
        if (!executable) throw LoadError("one of its initialisers does not point at its code");
        run.push_back(reinterpret_cast<Initialiser>(address));
    }
    // Set before the calls, so once any initialiser may have run, the destructor passes the
    // image's range to imageUnloading.
    initialised = true;
    static const char* const none[] = {nullptr};
    // Called in the order the sections listed them, with a zero count, empty argument lists and
    // this process's environment.
    for (Initialiser f : run) f(0, const_cast<const char**>(none), const_cast<const char**>(environ), const_cast<const char**>(none), nullptr);
}

Image::~Image() {
    // An image that failed before initialise() skips imageUnloading and is only unmapped; one that
    // failed before its reservation has a null base and is not unmapped at all.
    if (initialised) imageUnloading(base, base + span);
    if (base) ::munmap(base, span);
}

void* Image::symbol(const std::string& name) const {
    // The trie holds Mach-O names, so the underscore is added here: "plugMain" is looked up as
    // "_plugMain".
    const auto offset = findExport(exportTrie.data(), exportTrie.size(), "_" + name);
    if (!offset) return nullptr;
    // Export addresses are offsets from the Mach-O header, which starts __TEXT.
    std::uint64_t header = lowest;
    for (const Segment& s : segments)
        if (s.name == "__TEXT") header = s.vmaddr;
    // With __TEXT at vmaddr 0 and lowest 0, an export offset of 0x3f20 gives base + 0x3f20; an
    // offset that falls past the span gives nullptr.
    const std::uint64_t address = header - lowest + *offset;
    if (address >= span) return nullptr;
    return base + address;
}

}  // namespace macho
