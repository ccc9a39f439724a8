/*
 * Identifies and loads plugin libraries and reads their descriptions. `codeFormat` reports a
 * file's binary format and CPU from its header bytes. `PluginLibrary` opens a plugin in one of two
 * ways: through the Mach-O image loader when that is built in and the file is Mach-O, or through
 * the platform's dynamic loader otherwise. It then drives the plugin only through its exported
 * `plugMain`, using numbered codes. The constructor asks the plugin to initialise and then reads
 * its information record and every parameter into `pluginInfo` and `parameterList`; the destructor
 * deinitialises the plugin before unloading it.
 */
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/host.h"
#if defined(CALDRIFT_MACHO_LOADER)
#include "host/macho/macho_image.h"
#endif

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX  // libstdc++ defines it on mingw
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace fxhost {

namespace {

// RTLD_NOW resolves every undefined symbol at load, so a plugin with a missing import fails here
// rather than at its first call. RTLD_LOCAL keeps its symbols from resolving libraries loaded
// later. `error` is written only on failure.
void* openLibrary(const std::string& path, std::string& error) {
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module) error = "LoadLibrary failed with error " + std::to_string(GetLastError());
    return reinterpret_cast<void*>(module);
#else
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) error = dlerror();
    return handle;
#endif
}

void* findSymbol(void* handle, const char* name) {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
#else
    return dlsym(handle, name);
#endif
}

void closeLibrary(void* handle) {
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(handle));
#else
    dlclose(handle);
#endif
}

// Stops at the first NUL or after `limit` characters, whichever comes first, so a field without a
// terminator is still read safely. For example, a four-character unique ID with no NUL yields
// those four characters. A null pointer yields an empty string.
std::string boundedText(const char* text, std::size_t limit) {
    if (!text) return {};
    std::size_t n = 0;
    while (n < limit && text[n] != '\0') ++n;
    return std::string(text, n);
}

}  // namespace

std::string codeFormat(const std::string& path) {
#if defined(CALDRIFT_MACHO_LOADER)
    // For a Mach-O file, `describe` gives the answer, and a LoadError from it means no slice can
    // run on this machine.
    if (macho::isMachO(path)) {
        try {
            return macho::describe(path);
        } catch (const macho::LoadError&) {
            return "Mach-O, no slice that runs here";
        }
    }
#endif
    std::ifstream in(path, std::ios::binary);
    unsigned char head[64] = {};
    in.read(reinterpret_cast<char*>(head), sizeof(head));
    const std::size_t got = static_cast<std::size_t>(in.gcount());
    // Reads the 16-bit little-endian machine field at bytes 18–19. For example, bytes 0x3E, 0x00
    // give m = 62, which reports "ELF x86_64"; a machine with no name here is reported by its
    // number.
    if (got >= 20 && std::memcmp(head, "\x7f" "ELF", 4) == 0) {
        const unsigned m = head[18] | head[19] << 8u;
        const std::string cpu = m == 62 ? "x86_64" : m == 183 ? "aarch64" : m == 3 ? "i386" : m == 40 ? "arm" : "";
        return cpu.empty() ? "ELF, machine " + std::to_string(m) : "ELF " + cpu;
    }
    // A file shorter than 64 bytes cannot hold the PE offset and falls through to the last answer.
    if (got >= 64 && head[0] == 'M' && head[1] == 'Z') {
        // Bytes 60–63 are a little-endian 32-bit offset to the PE signature; bytes 0x80, 0, 0, 0
        // give at = 128. If the seek or the read past it fails, the answer is plain "PE".
        const std::uint32_t at = head[60] | head[61] << 8u | head[62] << 16u | static_cast<std::uint32_t>(head[63]) << 24u;
        unsigned char pe[6] = {};
        in.clear();
        in.seekg(at);
        if (in.read(reinterpret_cast<char*>(pe), 6) && std::memcmp(pe, "PE\0\0", 4) == 0) {
            const unsigned m = pe[4] | pe[5] << 8u;
            return m == 0x8664 ? "PE x86_64" : m == 0xaa64 ? "PE arm64" : m == 0x14c ? "PE i386" : "PE, machine " + std::to_string(m);
        }
        return "PE";
    }
    return "not Mach-O, ELF or PE";
}

// Any type number not listed here is named "unknown".
const char* parameterTypeName(std::uint32_t type) {
    switch (type) {
    case ffgl::kTypeBoolean: return "boolean";
    case ffgl::kTypeEvent: return "event";
    case ffgl::kTypeRed: return "red";
    case ffgl::kTypeGreen: return "green";
    case ffgl::kTypeBlue: return "blue";
    case ffgl::kTypeXPos: return "x position";
    case ffgl::kTypeYPos: return "y position";
    case ffgl::kTypeStandard: return "standard";
    case ffgl::kTypeOption: return "option";
    case ffgl::kTypeBuffer: return "buffer";
    case ffgl::kTypeInteger: return "integer";
    case ffgl::kTypeFile: return "file";
    case ffgl::kTypeText: return "text";
    default: return "unknown";
    }
}

// A Mach-O file is handled only by the image loader, and its LoadError becomes a HostError; the
// dynamic loader is used only when no image was loaded. A throw from the constructor means the
// destructor never runs, so `unload` releases whatever was opened on each failure path before
// rethrowing.
PluginLibrary::PluginLibrary(const std::string& path) : filePath(path) {
    auto unload = [this]() {
        if (handle) closeLibrary(handle);
        handle = nullptr;
        machImage.reset();
    };
#if defined(CALDRIFT_MACHO_LOADER)
    if (macho::isMachO(path)) {
        try {
            std::shared_ptr<macho::Image> image = macho::Image::load(path);
            plugMain = reinterpret_cast<ffgl::PlugMainFn>(image->symbol("plugMain"));
            setLogCallback = reinterpret_cast<ffgl::SetLogCallbackFn>(image->symbol("SetLogCallback"));
            machImage = std::move(image);
        } catch (const macho::LoadError& e) {
            throw HostError("cannot load plugin '" + path + "': " + e.what());
        }
    }
#endif
    if (!machImage) {
        std::string error;
        handle = openLibrary(path, error);
        if (!handle) throw HostError("cannot load plugin '" + path + "': " + error);
        plugMain = reinterpret_cast<ffgl::PlugMainFn>(findSymbol(handle, "plugMain"));
        setLogCallback = reinterpret_cast<ffgl::SetLogCallbackFn>(findSymbol(handle, "SetLogCallback"));
    }
    if (!plugMain) {
        unload();
        throw HostError("'" + path + "' is not an FFGL plugin: it exports no plugMain");
    }
    // Any throw from initialisation or description reading, including the plugin's own refusal,
    // unloads the library first.
    try {
        if (call(ffgl::kInitialiseV2, ffgl::mixedUInt(0)).UIntValue != ffgl::kSuccess)
            throw HostError("plugin '" + path + "' refused to initialise");
        readDescription();
    } catch (...) {
        unload();
        throw;
    }
}

// Deinitialise is called while the code is still loaded; closing the handle or dropping the image
// comes after it.
PluginLibrary::~PluginLibrary() {
    if (!handle && !machImage) return;
    call(ffgl::kDeinitialise, ffgl::mixedUInt(0));
    if (handle) closeLibrary(handle);
    machImage.reset();
}

// Relies on `plugMain` being non-null, which the constructor guarantees for every object it
// completes.
ffgl::FFMixed PluginLibrary::call(std::uint32_t code, ffgl::FFMixed input, void* instance) const {
    return plugMain(code, input, instance);
}

std::uint32_t PluginLibrary::callUInt(std::uint32_t code, std::uint32_t input, void* instance) const {
    return call(code, ffgl::mixedUInt(input), instance).UIntValue;
}

ffgl::FFMixed PluginLibrary::callPointer(std::uint32_t code, const void* input, void* instance) const {
    return call(code, ffgl::mixedPointer(input), instance);
}

// Reads in a fixed order. The basic record is required, and an API major other than 2 is rejected.
// The extended record is optional. The parameter count is required, with kFail meaning none was
// given. Then each parameter's fields are read in turn.
void PluginLibrary::readDescription() {
    const auto* info = static_cast<const ffgl::PluginInfoStruct*>(
        call(ffgl::kGetInfo, ffgl::mixedUInt(0)).PointerValue);
    if (!info) throw HostError("plugin '" + filePath + "' gave no information record");
    pluginInfo.apiMajor = info->APIMajorVersion;
    pluginInfo.apiMinor = info->APIMinorVersion;
    pluginInfo.uniqueId = boundedText(info->PluginUniqueID, 4);
    pluginInfo.name = boundedText(info->PluginName, 16);
    pluginInfo.pluginType = info->PluginType;
    if (pluginInfo.apiMajor != 2)
        throw HostError("plugin '" + filePath + "' speaks FFGL " + std::to_string(pluginInfo.apiMajor) +
                        ", not 2");

    const auto* extended = static_cast<const ffgl::PluginExtendedInfoStruct*>(
        call(ffgl::kGetExtendedInfo, ffgl::mixedUInt(0)).PointerValue);
    if (extended) {
        pluginInfo.pluginMajor = extended->PluginMajorVersion;
        pluginInfo.pluginMinor = extended->PluginMinorVersion;
        pluginInfo.description = boundedText(extended->Description, 4096);
        pluginInfo.about = boundedText(extended->About, 4096);
    }

    const std::uint32_t count = callUInt(ffgl::kGetNumParameters, 0);
    if (count == ffgl::kFail) throw HostError("plugin '" + filePath + "' gave no parameter count");
    for (std::uint32_t i = 0; i < count; ++i) {
        ParameterInfo p;
        p.index = i;
        // The name is read through boundedText, so a null name pointer gives an empty name.
        p.name = boundedText(static_cast<const char*>(call(ffgl::kGetParameterName, ffgl::mixedUInt(i)).PointerValue), 256);
        p.type = callUInt(ffgl::kGetParameterType, i);
        const ffgl::FFMixed def = call(ffgl::kGetParameterDefault, ffgl::mixedUInt(i));
        // Text parameters return a string pointer as their default; every other type returns float
        // bits in the unsigned field, which are reinterpreted as a float.
        if (p.isText())
            p.defaultText = boundedText(static_cast<const char*>(def.PointerValue), 4096);
        else
            p.defaultValue = ffgl::bitsFloat(def.UIntValue);

        // The range starts as 0 to 1 and is kept whenever the plugin does not answer kGetRange
        // with kSuccess.
        ffgl::GetRangeStruct range{i, {0.0f, 1.0f}};
        if (callPointer(ffgl::kGetRange, &range).UIntValue == ffgl::kSuccess) {
            p.minimum = range.range.min;
            p.maximum = range.range.max;
        }
        if (p.isOption()) {
            const std::uint32_t elements = callUInt(ffgl::kGetNumParameterElements, i);
            // An element count of kFail yields no options rather than a huge loop.
            for (std::uint32_t e = 0; elements != ffgl::kFail && e < elements; ++e) {
                ffgl::GetParameterElementStruct query{i, e};
                p.options.push_back(boundedText(
                    static_cast<const char*>(callPointer(ffgl::kGetParameterElementName, &query).PointerValue), 256));
                p.optionValues.push_back(
                    ffgl::bitsFloat(callPointer(ffgl::kGetParameterElementValue, &query).UIntValue));
            }
        }
        char group[128] = {};
        // Only 127 of the 128 bytes are offered, so the last zero byte always terminates whatever
        // the plugin writes.
        ffgl::GetStringStructTagged groupQuery{i, {group, sizeof(group) - 1}};
        if (callPointer(ffgl::kGetParameterGroup, &groupQuery).UIntValue == ffgl::kSuccess)
            p.group = group;
        parameterList.push_back(std::move(p));
    }
}

// Returns the first parameter whose name matches exactly, or -1. Each parameter's index equals its
// position in `parameterList`, which `parameter` relies on.
int PluginLibrary::parameterIndex(const std::string& name) const {
    for (const ParameterInfo& p : parameterList)
        if (p.name == name) return static_cast<int>(p.index);
    return -1;
}

const ParameterInfo& PluginLibrary::parameter(const std::string& name) const {
    const int index = parameterIndex(name);
    if (index >= 0) return parameterList[static_cast<std::size_t>(index)];
    std::ostringstream message;
    // Lists every known parameter name in the error to help find the right spelling.
    message << "unknown parameter '" << name << "'; the plugin has:";
    for (std::size_t i = 0; i < parameterList.size(); ++i)
        message << (i ? ", " : " ") << '"' << parameterList[i].name << '"';
    throw HostError(message.str());
}

std::uint32_t PluginLibrary::capability(std::uint32_t number) const {
    return callUInt(ffgl::kGetPluginCaps, number);
}

// Parses with the classic locale, so a '.' decimal point is expected whatever the global locale
// is. Leading and trailing whitespace are accepted, but any other trailing text fails: " 3 " gives
// 3, while "2x" fails. On failure `value` is left unchanged.
bool parseNumber(const std::string& text, double& value) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double parsed = 0.0;
    in >> parsed;
    if (in.fail()) return false;
    in >> std::ws;
    if (!in.eof()) return false;
    value = parsed;
    return true;
}

// Parses as a double first, then narrows to float, so the same rules apply.
bool parseNumber(const std::string& text, float& value) {
    double parsed = 0.0;
    if (!parseNumber(text, parsed)) return false;
    value = static_cast<float>(parsed);
    return true;
}

}  // namespace fxhost
