// The frame clock hook on Windows: the plugin DLL's import address table.
// A mingw-w64 build reads the time through kernel32 (GetSystemTimeAsFileTime
// behind std::chrono's clocks with the win32 thread model,
// QueryPerformanceCounter and QueryPerformanceFrequency with winpthreads);
// each of those slots is pointed at a function that answers the held frame
// time on the thread running a frame and the real clock elsewhere. The C
// runtime's gettimeofday looks GetSystemTimePreciseAsFileTime up with
// GetProcAddress on its first call, so the plugin's GetProcAddress slot is
// hooked too: it answers the same functions for those names. All
// clocks share one origin: the held time is nanoseconds of
// realNanoseconds(), and the file-time clock keeps its offset to it, so a
// plugin sees its clock continue when a frame starts or ends.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cctype>
#include <cstring>

#include "tools/kit/frame_clock_hook.h"

namespace kit {

namespace {

thread_local bool held = false;
thread_local std::int64_t heldNanoseconds = 0;

// The real clocks, through the process's own imports (never the patched slots).
std::int64_t counterFrequency() {
    static const std::int64_t frequency = [] {
        LARGE_INTEGER f;
        return QueryPerformanceFrequency(&f) && f.QuadPart > 0 ? static_cast<std::int64_t>(f.QuadPart)
                                                               : std::int64_t{1000000000};
    }();
    return frequency;
}

std::int64_t counterNanoseconds() {
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    const std::int64_t f = counterFrequency();
    const std::int64_t ticks = static_cast<std::int64_t>(c.QuadPart);
    return ticks / f * 1000000000 + ticks % f * 1000000000 / f;
}

std::int64_t fileTimeTicks() {  // 100 ns since 1601
    FILETIME t;
    GetSystemTimeAsFileTime(&t);
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

// File time minus the counter, in file-time ticks (100 ns; nanoseconds
// since 1601 would not fit 64 bits), whole microseconds (the finest step
// std::chrono's clocks keep of a file time): fixed once, so the held time
// maps to file times the same way on every frame.
std::int64_t fileTimeOffset() {
    static const std::int64_t offset = [] {
        const std::int64_t d = fileTimeTicks() - counterNanoseconds() / 100;
        return d - d % 10;
    }();
    return offset;
}

BOOL WINAPI hookedQueryPerformanceCounter(LARGE_INTEGER* out) {
    if (!out) return FALSE;
    out->QuadPart = held ? heldNanoseconds : counterNanoseconds();
    return TRUE;
}

// The hooked counter counts nanoseconds, held or not.
BOOL WINAPI hookedQueryPerformanceFrequency(LARGE_INTEGER* out) {
    if (!out) return FALSE;
    out->QuadPart = 1000000000;
    return TRUE;
}

void WINAPI hookedGetSystemTimeAsFileTime(FILETIME* out) {
    if (!out) return;
    if (!held) {
        GetSystemTimeAsFileTime(out);
        return;
    }
    const auto ticks = static_cast<std::uint64_t>(heldNanoseconds / 100 + fileTimeOffset());
    out->dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    out->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

struct Wanted {
    const char* name;
    void* replacement;
};
const Wanted kWanted[] = {
    {"GetSystemTimeAsFileTime", reinterpret_cast<void*>(&hookedGetSystemTimeAsFileTime)},
    {"GetSystemTimePreciseAsFileTime", reinterpret_cast<void*>(&hookedGetSystemTimeAsFileTime)},
    {"QueryPerformanceCounter", reinterpret_cast<void*>(&hookedQueryPerformanceCounter)},
    {"QueryPerformanceFrequency", reinterpret_cast<void*>(&hookedQueryPerformanceFrequency)},
};

FARPROC WINAPI hookedGetProcAddress(HMODULE module, LPCSTR name) {
    // A name, not an ordinal (which has no bits above the lowest 16).
    if (name && (reinterpret_cast<std::uintptr_t>(name) >> 16) != 0)
        for (const Wanted& w : kWanted)
            if (std::strcmp(name, w.name) == 0) return reinterpret_cast<FARPROC>(w.replacement);
    return GetProcAddress(module, name);
}

bool sameName(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

bool writeSlot(void** address, void* value) {
    DWORD old = 0;
    if (!VirtualProtect(address, sizeof(void*), PAGE_READWRITE, &old)) return false;
    *address = value;
    DWORD ignored = 0;
    VirtualProtect(address, sizeof(void*), old, &ignored);
    return true;
}

}  // namespace

FrameClockHook::FrameClockHook(const std::string& path) {
    HMODULE module = GetModuleHandleA(path.c_str());
    if (!module) {
        why = "'" + path + "' is not loaded";
        return;
    }
    // Fixed before any slot points at the hooks, which read them.
    counterFrequency();
    fileTimeOffset();
    auto* base = reinterpret_cast<std::uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE || nt->Signature != IMAGE_NT_SIGNATURE ||
        nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        why = "'" + path + "' is not a 64-bit PE image";
        return;
    }
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    struct Hook {
        const char* name;
        void* replacement;
    };
    const Hook wanted[] = {
        {kWanted[0].name, kWanted[0].replacement}, {kWanted[1].name, kWanted[1].replacement},
        {kWanted[2].name, kWanted[2].replacement}, {kWanted[3].name, kWanted[3].replacement},
        {"GetProcAddress", reinterpret_cast<void*>(&hookedGetProcAddress)},
    };
    const int capacity = static_cast<int>(sizeof(slots) / sizeof(slots[0]));
    if (directory.VirtualAddress && directory.Size) {
        for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress); d->Name; ++d) {
            const char* dll = reinterpret_cast<const char*>(base + d->Name);
            if (!sameName(dll, "kernel32.dll") && std::strncmp(dll, "api-ms-win-", 11) != 0) continue;
            // The names come from the lookup table; the addresses to patch are
            // the bound slots (FirstThunk) in the same order.
            const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(
                base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
            auto* bound = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
            for (; names->u1.AddressOfData; ++names, ++bound) {
                if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
                const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
                for (const Hook& w : wanted) {
                    if (std::strcmp(reinterpret_cast<const char*>(byName->Name), w.name) != 0 || slotCount == capacity)
                        continue;
                    Slot& slot = slots[slotCount];
                    slot.address = reinterpret_cast<void**>(&bound->u1.Function);
                    slot.original = *slot.address;
                    if (writeSlot(slot.address, w.replacement)) ++slotCount;
                }
            }
        }
    }
    if (slotCount == 0) why = "'" + path + "' reads no clock this filter can drive";
}

FrameClockHook::~FrameClockHook() {
    for (int i = 0; i < slotCount; ++i) writeSlot(slots[i].address, slots[i].original);
}

void FrameClockHook::hold(std::int64_t nanoseconds) {
    heldNanoseconds = nanoseconds;
    held = true;
}

void FrameClockHook::release() { held = false; }

std::int64_t FrameClockHook::realNanoseconds() {
    const std::int64_t now = counterNanoseconds();
    return now - now % kTickNanoseconds;
}

}  // namespace kit
