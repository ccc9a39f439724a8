/*
 * Redirects a loaded plugin's clock imports by rewriting its relocation slots. The constructor
 * reads the library's dynamic section, scans its PLT and data relocations for the two clock
 * symbols, saves each slot's pointer and writes a replacement, opening RELRO pages for the write.
 * The replacements read thread-local state set by hold and cleared by release, so only the holding
 * thread sees the held time. The destructor writes the saved pointers back, so the hook must
 * outlive every call into the plugin that may read the clock.
 */
#include "tools/kit/frame_clock_hook.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace kit {

namespace {

// Per thread: only the thread running a filter frame sees the held time;
// anything else in the process that calls the same plugin keeps its clock.
thread_local bool held = false;
// Nanoseconds from the monotonic clock's origin; read only while held is true on this thread.
thread_local std::int64_t heldNanoseconds = 0;

std::chrono::steady_clock::time_point hookedSteadyNow() noexcept {
    // Uses steady_clock's own origin, so the plugin's differences between two reads equal the
    // differences between held values.
    if (held) return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(heldNanoseconds));
    return std::chrono::steady_clock::now();
}

int hookedClockGettime(clockid_t id, timespec* out) {
    // Only monotonic-style clocks are held; other clock ids, a null out, or an unheld thread go to
    // the real call.
    if (out && (id == CLOCK_MONOTONIC || id == CLOCK_MONOTONIC_RAW || id == CLOCK_BOOTTIME) && held) {
        const std::int64_t ns = heldNanoseconds;
        // Example: 1500000000 ns gives 1 s and 500000000 ns.
        out->tv_sec = static_cast<time_t>(ns / 1000000000);
        out->tv_nsec = static_cast<long>(ns % 1000000000);
        return 0;
    }
    return ::clock_gettime(id, out);
}

#if defined(__x86_64__)
constexpr std::uint32_t kJumpSlot = R_X86_64_JUMP_SLOT;
constexpr std::uint32_t kGlobalData = R_X86_64_GLOB_DAT;
#elif defined(__aarch64__)
constexpr std::uint32_t kJumpSlot = R_AARCH64_JUMP_SLOT;
constexpr std::uint32_t kGlobalData = R_AARCH64_GLOB_DAT;
#else
// No relocation type has this value, so the constructor gives up at once on other processors.
constexpr std::uint32_t kJumpSlot = 0xFFFFFFFFu;
constexpr std::uint32_t kGlobalData = 0xFFFFFFFFu;
#endif

struct RelroSearch {
    ElfW(Addr) base = 0;
    ElfW(Addr) begin = 0;
    ElfW(Addr) end = 0;
};

// Picks the object loaded at the plugin's base and returns 1 to stop the walk there; with no
// PT_GNU_RELRO the range stays 0..0 and no slot counts as read-only.
int findRelro(dl_phdr_info* info, std::size_t, void* data) {
    auto* search = static_cast<RelroSearch*>(data);
    if (info->dlpi_addr != search->base) return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i)
        if (info->dlpi_phdr[i].p_type == PT_GNU_RELRO) {
            search->begin = info->dlpi_addr + info->dlpi_phdr[i].p_vaddr;
            search->end = search->begin + info->dlpi_phdr[i].p_memsz;
        }
    return 1;
}

// Writes a pointer into an import slot, opening a read-only (RELRO) page for
// the moment of the write.
bool writeSlot(void** address, void* value, bool relro) {
    if (!relro) {
        *address = value;
        return true;
    }
    const long page = ::sysconf(_SC_PAGESIZE);
    // Masks the address down to the start of its page, as mprotect needs.
    auto* start = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(address) & ~static_cast<std::uintptr_t>(page - 1));
    if (::mprotect(start, static_cast<std::size_t>(page), PROT_READ | PROT_WRITE) != 0) return false;
    *address = value;
    ::mprotect(start, static_cast<std::size_t>(page), PROT_READ);
    return true;
}

}  // namespace

FrameClockHook::FrameClockHook(const std::string& path) {
    if (kJumpSlot == 0xFFFFFFFFu) {
        why = "the frame clock cannot be driven on this processor";
        return;
    }
    // RTLD_NOLOAD only finds a library already loaded and does not load it; the extra reference is
    // dropped at the end.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) {
        why = "'" + path + "' is not loaded";
        return;
    }
    link_map* map = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) {
        ::dlclose(handle);
        why = "no link map for '" + path + "'";
        return;
    }
    // The load bias: relocation offsets and unrelocated dynamic pointers are relative to it.
    const ElfW(Addr) base = map->l_addr;
    // The dynamic loader has relocated most dynamic entries already; some
    // platforms keep them relative.
    auto absolute = [base](ElfW(Addr) p) { return p < base ? p + base : p; };
    const ElfW(Sym)* symbols = nullptr;
    const char* names = nullptr;
    const ElfW(Rela)* plt = nullptr;
    std::size_t pltBytes = 0;
    const ElfW(Rela)* rela = nullptr;
    std::size_t relaBytes = 0;
    // Walks the dynamic section up to DT_NULL, collecting the symbol and string tables and both
    // relocation tables.
    for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
        switch (d->d_tag) {
        case DT_SYMTAB: symbols = reinterpret_cast<const ElfW(Sym)*>(absolute(d->d_un.d_ptr)); break;
        case DT_STRTAB: names = reinterpret_cast<const char*>(absolute(d->d_un.d_ptr)); break;
        case DT_JMPREL: plt = reinterpret_cast<const ElfW(Rela)*>(absolute(d->d_un.d_ptr)); break;
        case DT_PLTRELSZ: pltBytes = d->d_un.d_val; break;
        case DT_RELA: rela = reinterpret_cast<const ElfW(Rela)*>(absolute(d->d_un.d_ptr)); break;
        case DT_RELASZ: relaBytes = d->d_un.d_val; break;
        default: break;
        }
    }
    RelroSearch relro;
    relro.base = base;
    ::dl_iterate_phdr(&findRelro, &relro);
    struct Wanted {
        const char* name;
        void* replacement;
    };
    const Wanted wanted[] = {
        {"_ZNSt6chrono3_V212steady_clock3nowEv", reinterpret_cast<void*>(&hookedSteadyNow)},
        {"clock_gettime", reinterpret_cast<void*>(&hookedClockGettime)},
    };
    auto scan = [&](const ElfW(Rela)* table, std::size_t bytes) {
        if (!table || !symbols || !names) return;
        for (std::size_t i = 0; i < bytes / sizeof(ElfW(Rela)); ++i) {
            const ElfW(Rela)& r = table[i];
            const std::uint32_t type = static_cast<std::uint32_t>(ELF64_R_TYPE(r.r_info));
            // Only call slots and global data slots hold a function's address; other relocation
            // types are skipped.
            if (type != kJumpSlot && type != kGlobalData) continue;
            const char* name = names + symbols[ELF64_R_SYM(r.r_info)].st_name;
            for (const Wanted& w : wanted) {
                // At most eight slots are kept; further matches are skipped.
                if (std::strcmp(name, w.name) != 0 || slotCount == static_cast<int>(sizeof(slots) / sizeof(slots[0])))
                    continue;
                Slot& slot = slots[slotCount];
                slot.address = reinterpret_cast<void**>(base + r.r_offset);
                // Saved before the write so the destructor can put it back.
                slot.original = *slot.address;
                const auto at = reinterpret_cast<ElfW(Addr)>(slot.address);
                slot.relro = at >= relro.begin && at < relro.end;
                // Counted only if the write succeeded, so the destructor restores only slots that
                // were changed.
                if (writeSlot(slot.address, w.replacement, slot.relro)) ++slotCount;
            }
        }
    };
    scan(plt, pltBytes);
    scan(rela, relaBytes);
    ::dlclose(handle);
    // With no slot, installed() is false and problem() holds this text.
    if (slotCount == 0) why = "'" + path + "' reads no monotonic clock this filter can drive";
}

FrameClockHook::~FrameClockHook() {
    for (int i = 0; i < slotCount; ++i) writeSlot(slots[i].address, slots[i].original, slots[i].relro);
}

void FrameClockHook::hold(std::int64_t nanoseconds) {
    heldNanoseconds = nanoseconds;
    held = true;
}

void FrameClockHook::release() { held = false; }

std::int64_t FrameClockHook::realNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Example: 2 s and 5 ns give 2000000005.
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace kit
