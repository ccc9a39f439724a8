/*
 * Defines the numbers and record shapes that cross the plugMain boundary: function codes, answer
 * constants, capability and parameter-type numbers. Each record whose size is pinned by a
 * static_assert fails the build if field order, padding or pointer width moves its fields. Small
 * helpers pack integers, pointers and float bit patterns into the pointer-wide FFMixed, and the
 * dispatcher and host read values back through the same union.
 */
#pragma once
// The FFGL 2.x binary interface as it travels between host and plugin:
// function codes, answers and record layouts. Shared by the plugin-side kit
// and our host library. The layouts follow the pointer size: 64-bit on the
// desktop, 32-bit in WebAssembly (FFMixed and every pointer 4 bytes), where
// the page's JavaScript host writes the same records.
#include <cstdint>

#if defined(_WIN32)
// On Windows the entry points use the stdcall convention; elsewhere the platform default applies.
#define FFGL_CALL __stdcall
#else
#define FFGL_CALL
#endif

namespace ffgl {

// Carries either a 32-bit integer or a pointer in one argument or answer slot; which member is
// meant depends on the function code.
union FFMixed {
    std::uint32_t UIntValue;
    void* PointerValue;
};
static_assert(sizeof(FFMixed) == sizeof(void*), "FFMixed is one pointer wide");

// An integer answer or argument: the whole union zeroed first, so the bytes
// above the 32 bits are defined.
inline FFMixed mixedUInt(std::uint32_t value) {
    FFMixed m;
    m.PointerValue = nullptr;
    m.UIntValue = value;
    return m;
}

// The const_cast lets constant strings and records, such as parameter names, travel in the union's
// non-const pointer.
inline FFMixed mixedPointer(const void* pointer) {
    FFMixed m;
    m.PointerValue = const_cast<void*>(pointer);
    return m;
}

using PlugMainFn = FFMixed(FFGL_CALL*)(std::uint32_t functionCode, FFMixed inputValue,
                                       void* instanceID);
using LogCallback = void (*)(const char* message);
using SetLogCallbackFn = void(FFGL_CALL*)(LogCallback callback);

constexpr std::uint32_t kSuccess = 0;
// All 32 bits set; any nonzero result code from a plugin method is mapped to this value.
constexpr std::uint32_t kFail = 0xFFFFFFFFu;
constexpr std::uint32_t kTrue = 1;
constexpr std::uint32_t kFalse = 0;

// 42, 46 and 51 sit out of numeric order; none of the three has a case in the dispatcher, so they
// are answered with kFail.
enum FunctionCode : std::uint32_t {
    kGetInfo = 0,
    kInitialiseV1 = 1,
    kDeinitialise = 2,
    kGetNumParameters = 4,
    kGetParameterName = 5,
    kGetParameterDefault = 6,
    kGetParameterDisplay = 7,
    kSetParameter = 8,
    kGetParameter = 9,
    kGetPluginCaps = 10,
    kGetExtendedInfo = 13,
    kGetParameterType = 15,
    kGetInputStatus = 16,
    kProcessOpenGL = 17,
    kInstantiateGL = 18,
    kDeinstantiateGL = 19,
    kSetTime = 20,
    kConnect = 21,
    kDisconnect = 22,
    kResize = 23,
    kGetNumParameterElements = 31,
    kGetParameterUsage = 32,
    kGetPluginShortName = 33,
    kInitialiseV2 = 34,
    kGetParameterElementName = 35,
    kGetParameterElementValue = 36,
    kSetBeatInfo = 38,
    kSetHostInfo = 39,
    kSetSampleRate = 40,
    kGetRange = 41,
    kGetParameterVisibility = 45,
    kGetParameterGroup = 50,
    kGetThumbnail = 42,
    kGetParameterEvents = 46,
    kGetParameterDisplayName = 51,
};

// CFFGLPluginManager::capability answers only 5, 10 and 11; every other number, including 16,
// gives 0.
enum Capability : std::uint32_t {
    kCapSetTime = 5,
    kCapMinimumInputs = 10,
    kCapMaximumInputs = 11,
    kCapTopLeftTextureOrientation = 16,
};

enum ParameterType : std::uint32_t {
    kTypeBoolean = 0,
    kTypeEvent = 1,
    kTypeRed = 2,
    kTypeGreen = 3,
    kTypeBlue = 4,
    kTypeXPos = 5,
    kTypeYPos = 6,
    kTypeStandard = 10,
    kTypeOption = 11,
    kTypeBuffer = 12,
    kTypeInteger = 13,
    kTypeFile = 14,
    kTypeText = 100,
};

// Only these two types carry strings; every other type carries a float as its bit pattern.
inline bool isTextType(std::uint32_t type) { return type == kTypeText || type == kTypeFile; }

struct PluginInfoStruct {
    std::uint32_t APIMajorVersion;
    std::uint32_t APIMinorVersion;
    // Neither text field needs a terminator; a 4-character ID fills PluginUniqueID completely.
    char PluginUniqueID[4];
    char PluginName[16];
    std::uint32_t PluginType;
};
// 4 + 4 + 4 + 16 + 4 bytes, with no padding.
static_assert(sizeof(PluginInfoStruct) == 32, "plugin information record is 32 bytes");

struct PluginExtendedInfoStruct {
    std::uint32_t PluginMajorVersion;
    std::uint32_t PluginMinorVersion;
    const char* Description;
    const char* About;
    std::uint32_t FreeFrameExtendedDataSize;
    void* FreeFrameExtendedDataBlock;
};
// 64-bit: 4 + 4 + 8 + 8 + 4, plus 4 bytes of padding, plus 8 = 40; 32-bit: six 4-byte fields = 24.
static_assert(sizeof(PluginExtendedInfoStruct) == (sizeof(void*) == 8 ? 40 : 24),
              "extended information record is 40 bytes (24 with 32-bit pointers)");

struct SetParameterStruct {
    std::uint32_t ParameterNumber;
    FFMixed NewParameterValue;
};
// 64-bit: the 4-byte number is padded to 8 before the 8-byte union.
static_assert(sizeof(SetParameterStruct) == (sizeof(void*) == 8 ? 16 : 8),
              "set-parameter record is 16 bytes (8 with 32-bit pointers)");

struct SetBeatinfoStruct {
    float bpm;
    float barPhase;
};

struct SetHostinfoStruct {
    const char* name;
    const char* version;
};

struct RangeStruct {
    float min;
    float max;
};

struct GetRangeStruct {
    std::uint32_t parameterNumber;
    RangeStruct range;
};
// Three 4-byte fields, with the range's min and max following the number directly.
static_assert(sizeof(GetRangeStruct) == 12, "range query is 12 bytes");

struct GetStringStruct {
    char* address;
    std::uint32_t maxToWrite;
};

struct GetStringStructTagged {
    std::uint32_t parameterNumber;
    GetStringStruct stringStruct;
};
// 64-bit: number 4 + padding 4 + address 8 + maxToWrite 4 + tail padding 4 = 24.
static_assert(sizeof(GetStringStructTagged) == (sizeof(void*) == 8 ? 24 : 12),
              "string buffer query is 24 bytes (12 with 32-bit pointers)");

// Thumbnail (42): the plugin writes width and height, and with a pixel
// pointer also width * height * 4 bytes of RGBA8.
struct ThumbnailStruct {
    std::uint32_t width;
    std::uint32_t height;
    void* rgbaPixels;
};
static_assert(sizeof(ThumbnailStruct) == (sizeof(void*) == 8 ? 16 : 12),
              "thumbnail record is 16 bytes (12 with 32-bit pointers)");

// Bit flags that may be combined, e.g. value and elements changing together give 0x4 | 0x8 = 0xC.
enum ParameterEventFlag : std::uint64_t {
    kEventVisibility = 0x1,
    kEventDisplayName = 0x2,
    kEventValue = 0x4,
    kEventElements = 0x8,
};

struct ParameterEventStruct {
    std::uint32_t parameterNumber;
    std::uint64_t eventFlags;
};
// The 64-bit flags are aligned to 8, so 4 bytes of padding follow the parameter number.
static_assert(sizeof(ParameterEventStruct) == 16, "event is 16 bytes");

// Parameter events (46): a null `events` asks for the count pending.
struct ParameterEventsQuery {
    std::uint32_t count;
    ParameterEventStruct* events;
};
static_assert(sizeof(ParameterEventsQuery) == (sizeof(void*) == 8 ? 16 : 8),
              "events query is 16 bytes (8 with 32-bit pointers)");

struct GetParameterElementStruct {
    std::uint32_t parameterNumber;
    std::uint32_t elementNumber;
};

struct FFGLViewportStruct {
    std::uint32_t x;
    std::uint32_t y;
    std::uint32_t width;
    std::uint32_t height;
};

struct FFGLTextureStruct {
    std::uint32_t Width;
    std::uint32_t Height;
    std::uint32_t HardwareWidth;
    std::uint32_t HardwareHeight;
    std::uint32_t Handle;
};

struct ProcessOpenGLStruct {
    std::uint32_t numInputTextures;
    // Points to an array of numInputTextures pointers, one per input texture record.
    FFGLTextureStruct** inputTextures;
    std::uint32_t HostFBO;
};
static_assert(sizeof(ProcessOpenGLStruct) == (sizeof(void*) == 8 ? 24 : 12),
              "process record is 24 bytes (12 with 32-bit pointers)");

// Copies the bytes instead of casting pointers, so no aliasing rule is broken; under IEEE 754,
// 1.0f gives 0x3F800000.
inline std::uint32_t floatBits(float value) {
    std::uint32_t bits;
    static_assert(sizeof(bits) == sizeof(value), "float is 32 bits");
    __builtin_memcpy(&bits, &value, sizeof(bits));
    return bits;
}

inline float bitsFloat(std::uint32_t bits) {
    float value;
    __builtin_memcpy(&value, &bits, sizeof(bits));
    return value;
}

}  // namespace ffgl
