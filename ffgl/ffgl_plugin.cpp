/*
 * Turns the host's numbered calls into work on one registered effect. registerPlugin copies the
 * registration into two static info records that are handed out by pointer. dispatch sends each
 * function code either to a live instance, found by pointer in liveInstances, or to a global
 * handler. Global parameter queries are answered by a prototype that the registered factory builds
 * on first use and that kDeinitialise deletes. kInstantiateGL builds a separate instance, pushes
 * its defaults, loads the GL API and runs startGL, and keeps it only if every step succeeds.
 * CFFGLPluginManager keeps the declared parameters in a vector indexed by parameter number.
 */
#include "ffgl/ffgl_plugin.h"

#include <algorithm>
#include <cstring>

#include "gl/gl_api.h"

namespace ffgl {

namespace {

// Copy of the last registration; until registerPlugin sets hasRegistration, every query that needs
// it answers kFail.
PluginRegistration registered;
bool hasRegistration = false;
// Both records are handed to the host by address, so they live in static storage and are rebuilt
// on each registerPlugin.
PluginInfoStruct infoRecord{};
PluginExtendedInfoStruct extendedRecord{};
LogCallback logCallback = nullptr;

// Answers the global parameter queries before (and besides) any GL instance.
CFFGLPlugin* prototype = nullptr;
// Instances handed to the host; an instance pointer not in here is refused.
std::vector<CFFGLPlugin*> liveInstances;

// Zeroes the whole field, then copies at most size bytes; a 20-character name in the 16-byte field
// keeps its first 16, and a null text leaves all zeros.
void copyField(char* field, std::size_t size, const char* text) {
    std::memset(field, 0, size);
    if (text) std::memcpy(field, text, std::min(size, std::strlen(text)));
}

FFMixed fail() { return mixedUInt(kFail); }
// Only 0 counts as success; -1, 1 or any other code becomes kFail.
FFMixed result(int code) { return mixedUInt(code == 0 ? kSuccess : kFail); }

// Built lazily by the factory; if the factory answers null the prototype stays null and the next
// query tries again.
CFFGLPlugin* prototypeInstance() {
    if (!prototype && hasRegistration && registered.factory) prototype = registered.factory();
    return prototype;
}

// The host's pointer is only compared with the listed ones, never dereferenced, so a deleted or
// foreign ID yields null.
CFFGLPlugin* liveInstance(void* instanceID) {
    if (!instanceID) return nullptr;
    auto found = std::find(liveInstances.begin(), liveInstances.end(),
                           static_cast<CFFGLPlugin*>(instanceID));
    return found == liveInstances.end() ? nullptr : *found;
}

// Global parameter queries read the prototype's declarations, not the state of any live instance.
const ParameterInfo* prototypeParameter(std::uint32_t index) {
    CFFGLPlugin* proto = prototypeInstance();
    return proto ? proto->parameterInfo(index) : nullptr;
}

// Pushes every declared default through the value operations; false when
// one is refused.
bool pushDefaults(CFFGLPlugin& plugin) {
    // parameterInfo(i) cannot be null here because i is below parameterCount. Indices go from 0
    // upward and stop at the first refusal.
    for (std::uint32_t i = 0; i < plugin.parameterCount(); ++i) {
        const ParameterInfo* info = plugin.parameterInfo(i);
        const int r = isTextType(info->type) ? plugin.setText(i, info->defaultText.c_str())
                                             : plugin.setValue(i, info->defaultValue);
        if (r != 0) return false;
    }
    return true;
}

// Order: factory, defaults, GL API, startGL; the instance is deleted at the first failure and
// never reaches liveInstances.
FFMixed instantiate(const FFGLViewportStruct* viewport) {
    if (!viewport || !hasRegistration || !registered.factory) return fail();
    CFFGLPlugin* plugin = registered.factory();
    if (!plugin) return fail();
    bool ready = false;
    // A throw from the defaults or the GL loader leaves ready false, so it is handled like a
    // refusal.
    try {
        ready = pushDefaults(*plugin) && gl::ensureGlApi();
    } catch (...) {
    }
    if (!ready) {
        delete plugin;
        return fail();
    }
    // Starts at -1 so that a throwing startGL is treated as a failure.
    int started = -1;
    try {
        started = plugin->startGL(*viewport);
    } catch (...) {
        // An effect that throws while building (out of memory) fails like
        // one that answers -1, and leaves no instance behind.
    }
    if (started != 0) {
        // stopGL also runs after a failed startGL, before the delete; a throw from it is swallowed
        // so the delete still happens.
        try {
            plugin->stopGL();
        } catch (...) {
        }
        delete plugin;
        return fail();
    }
    // The plugin's own address becomes the instance ID the host passes back on every later call.
    liveInstances.push_back(plugin);
    return mixedPointer(plugin);
}

// Only reached with a pointer from liveInstance, so the find below succeeds. The entry is removed
// before the delete, so a later call with the same ID is refused.
FFMixed deinstantiate(CFFGLPlugin* plugin) {
    if (plugin->connected) {
        plugin->disconnect();
        plugin->connected = false;
    }
    plugin->stopGL();
    liveInstances.erase(std::find(liveInstances.begin(), liveInstances.end(), plugin));
    delete plugin;
    return mixedUInt(kSuccess);
}

FFMixed processFrame(CFFGLPlugin* plugin, const ProcessOpenGLStruct* frame) {
    if (!frame) return fail();
    // A frame arriving before any kConnect connects the instance first.
    if (!plugin->connected) {
        plugin->connect();
        plugin->connected = true;
    }
    return result(plugin->drawFrame(frame));
}

// Numeric values arrive as a float's bit pattern in UIntValue; text and file parameters carry a
// char pointer instead.
FFMixed setParameter(CFFGLPlugin* plugin, const SetParameterStruct* record) {
    if (!record) return fail();
    const ParameterInfo* info = plugin->parameterInfo(record->ParameterNumber);
    if (!info) return fail();
    if (isTextType(info->type))
        return result(plugin->setText(record->ParameterNumber,
                                      static_cast<const char*>(record->NewParameterValue.PointerValue)));
    return result(plugin->setValue(record->ParameterNumber,
                                   bitsFloat(record->NewParameterValue.UIntValue)));
}

// The reverse of setParameter: a value of 0.5f goes back as the bits 0x3F000000.
FFMixed getParameter(CFFGLPlugin* plugin, std::uint32_t index) {
    const ParameterInfo* info = plugin->parameterInfo(index);
    if (!info) return fail();
    if (isTextType(info->type)) return mixedPointer(plugin->readText(index));
    return mixedUInt(floatBits(plugin->readValue(index)));
}

// Copies min(maxToWrite, group length) bytes and adds no terminator. Group "Color" with maxToWrite
// 16 writes 5 bytes; with maxToWrite 3 it writes "Col".
FFMixed parameterGroup(GetStringStructTagged* query) {
    if (!query) return fail();
    const ParameterInfo* info = prototypeParameter(query->parameterNumber);
    if (!info || query->stringStruct.maxToWrite == 0 || !query->stringStruct.address) return fail();
    const std::size_t count =
        std::min<std::size_t>(query->stringStruct.maxToWrite, info->group.size());
    std::memcpy(query->stringStruct.address, info->group.data(), count);
    return mixedUInt(kSuccess);
}

const ParameterElement* element(const GetParameterElementStruct* query) {
    if (!query) return nullptr;
    const ParameterInfo* info = prototypeParameter(query->parameterNumber);
    // The element number is checked against the declared elements, so an option with 4 elements
    // accepts 0 to 3.
    if (!info || query->elementNumber >= info->elements.size()) return nullptr;
    return &info->elements[query->elementNumber];
}

// Handles every code that isInstanceCode rejects; instanceID is consulted only for visibility.
FFMixed globalCall(std::uint32_t code, FFMixed input, void* instanceID) {
    switch (code) {
    case kGetInfo:
        return hasRegistration ? mixedPointer(&infoRecord) : fail();
    case kInitialiseV1:
        return fail();  // FFGL 1 hosts must refuse this plugin
    case kDeinitialise:
        // Live instances are untouched; the next parameter query builds a new prototype.
        delete prototype;
        prototype = nullptr;
        return mixedUInt(kSuccess);
    case kInitialiseV2:
        return hasRegistration ? mixedUInt(kSuccess) : fail();
    case kGetExtendedInfo:
        return hasRegistration ? mixedPointer(&extendedRecord) : fail();
    case kGetPluginCaps: {
        CFFGLPlugin* proto = prototypeInstance();
        // The capability number comes in as the integer input.
        return proto ? mixedUInt(proto->capability(input.UIntValue)) : fail();
    }
    case kGetNumParameters: {
        CFFGLPlugin* proto = prototypeInstance();
        return proto ? mixedUInt(proto->parameterCount()) : fail();
    }
    case kGetParameterName: {
        const ParameterInfo* info = prototypeParameter(input.UIntValue);
        return info ? mixedPointer(info->name.c_str()) : fail();
    }
    case kGetParameterDefault: {
        const ParameterInfo* info = prototypeParameter(input.UIntValue);
        if (!info) return fail();
        if (isTextType(info->type)) return mixedPointer(info->defaultText.c_str());
        return mixedUInt(floatBits(info->defaultValue));
    }
    case kGetParameterType: {
        const ParameterInfo* info = prototypeParameter(input.UIntValue);
        return info ? mixedUInt(info->type) : fail();
    }
    case kGetNumParameterElements: {
        const ParameterInfo* info = prototypeParameter(input.UIntValue);
        return info ? mixedUInt(static_cast<std::uint32_t>(info->elements.size())) : fail();
    }
    case kGetParameterUsage: {
        const ParameterInfo* info = prototypeParameter(input.UIntValue);
        // Any existing parameter reports usage 0.
        return info ? mixedUInt(0) : fail();
    }
    case kGetParameterElementName: {
        const ParameterElement* e = element(static_cast<GetParameterElementStruct*>(input.PointerValue));
        // An unknown element answers a null pointer rather than kFail.
        return mixedPointer(e ? e->name.c_str() : nullptr);
    }
    case kGetParameterElementValue: {
        const ParameterElement* e = element(static_cast<GetParameterElementStruct*>(input.PointerValue));
        return e ? mixedUInt(floatBits(e->value)) : fail();
    }
    case kGetRange: {
        auto* query = static_cast<GetRangeStruct*>(input.PointerValue);
        if (!query) return fail();
        const ParameterInfo* info = prototypeParameter(query->parameterNumber);
        if (!info) return fail();
        // The range is written into the host's record; the answer itself only signals success.
        query->range.min = info->minimum;
        query->range.max = info->maximum;
        return mixedUInt(kSuccess);
    }
    case kGetParameterVisibility: {
        // Visibility reads the live instance when the ID matches one, otherwise the prototype; any
        // existing parameter is reported visible.
        CFFGLPlugin* live = liveInstance(instanceID);
        const ParameterInfo* info =
            live ? live->parameterInfo(input.UIntValue) : prototypeParameter(input.UIntValue);
        return info ? mixedUInt(kTrue) : fail();
    }
    case kGetParameterGroup:
        return parameterGroup(static_cast<GetStringStructTagged*>(input.PointerValue));
    case kGetPluginShortName:
        return mixedPointer(nullptr);
    case kInstantiateGL:
        return instantiate(static_cast<const FFGLViewportStruct*>(input.PointerValue));
    default:
        return fail();
    }
}

// Reached only through dispatch, with an instance found in liveInstances.
FFMixed instanceCall(CFFGLPlugin* plugin, std::uint32_t code, FFMixed input) {
    switch (code) {
    case kGetParameterDisplay: {
        if (!plugin->parameterInfo(input.UIntValue)) return fail();
        const char* text = plugin->displayText(input.UIntValue);
        return text ? mixedPointer(text) : fail();
    }
    case kSetParameter:
        return setParameter(plugin, static_cast<const SetParameterStruct*>(input.PointerValue));
    case kGetParameter:
        return getParameter(plugin, input.UIntValue);
    case kGetInputStatus:
        // Inputs are numbered from 0; with maxInputs 2, indices 0 and 1 pass and 2 fails.
        if (input.UIntValue >= plugin->maxInputs()) return fail();
        return mixedUInt(plugin->inputStatus(input.UIntValue));
    case kProcessOpenGL:
        return processFrame(plugin, static_cast<const ProcessOpenGLStruct*>(input.PointerValue));
    case kDeinstantiateGL:
        return deinstantiate(plugin);
    case kSetTime: {
        // The time arrives as a pointer to a double, not in the union itself.
        const auto* seconds = static_cast<const double*>(input.PointerValue);
        if (!seconds) return fail();
        return result(plugin->setHostTime(*seconds));
    }
    case kConnect:
        // The connected flag pairs the calls: repeated kConnect runs connect once, and the return
        // codes of connect and disconnect are ignored.
        if (!plugin->connected) {
            plugin->connect();
            plugin->connected = true;
        }
        return mixedUInt(kSuccess);
    case kDisconnect:
        if (plugin->connected) {
            plugin->disconnect();
            plugin->connected = false;
        }
        return mixedUInt(kSuccess);
    case kResize: {
        const auto* viewport = static_cast<const FFGLViewportStruct*>(input.PointerValue);
        if (!viewport) return fail();
        plugin->resize(*viewport);
        return mixedUInt(kSuccess);
    }
    case kSetBeatInfo: {
        const auto* beat = static_cast<const SetBeatinfoStruct*>(input.PointerValue);
        if (!beat) return fail();
        plugin->setBeat(beat->bpm, beat->barPhase);
        return mixedUInt(kSuccess);
    }
    case kSetHostInfo: {
        const auto* host = static_cast<const SetHostinfoStruct*>(input.PointerValue);
        if (!host) return fail();
        plugin->setHostInfo(host->name, host->version);
        return mixedUInt(kSuccess);
    }
    case kSetSampleRate:
        // The rate travels as the integer itself.
        plugin->setSampleRate(input.UIntValue);
        return mixedUInt(kSuccess);
    default:
        return fail();
    }
}

// Must list exactly instanceCall's cases; a code handled there but missing here would go to
// globalCall and be refused.
bool isInstanceCode(std::uint32_t code) {
    switch (code) {
    case kGetParameterDisplay:
    case kSetParameter:
    case kGetParameter:
    case kGetInputStatus:
    case kProcessOpenGL:
    case kDeinstantiateGL:
    case kSetTime:
    case kConnect:
    case kDisconnect:
    case kResize:
    case kSetBeatInfo:
    case kSetHostInfo:
    case kSetSampleRate:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Description and about are kept as the caller's pointers; the extended data size and block stay
// zero from the value-initialisation.
void registerPlugin(const PluginRegistration& registration) {
    registered = registration;
    hasRegistration = true;
    infoRecord = PluginInfoStruct{};
    infoRecord.APIMajorVersion = registration.apiMajor;
    infoRecord.APIMinorVersion = registration.apiMinor;
    // Fixed-width fields without terminator, padded with zeros.
    copyField(infoRecord.PluginUniqueID, sizeof(infoRecord.PluginUniqueID), registration.uniqueId);
    copyField(infoRecord.PluginName, sizeof(infoRecord.PluginName), registration.name);
    infoRecord.PluginType = registration.pluginType;
    extendedRecord = PluginExtendedInfoStruct{};
    extendedRecord.PluginMajorVersion = registration.pluginMajor;
    extendedRecord.PluginMinorVersion = registration.pluginMinor;
    extendedRecord.Description = registration.description;
    extendedRecord.About = registration.about;
}

// Instance codes first need a listed instance ID; every other code goes to globalCall.
FFMixed dispatch(std::uint32_t functionCode, FFMixed inputValue, void* instanceID) {
    try {
        if (isInstanceCode(functionCode)) {
            CFFGLPlugin* plugin = liveInstance(instanceID);
            return plugin ? instanceCall(plugin, functionCode, inputValue) : fail();
        }
        return globalCall(functionCode, inputValue, instanceID);
    } catch (...) {
        // Nothing may unwind into the host.
        return fail();
    }
}

void storeLogCallback(LogCallback callback) { logCallback = callback; }
LogCallback storedLogCallback() { return logCallback; }

// ---- CFFGLPluginManager ----

ParameterInfo& CFFGLPluginManager::slot(std::uint32_t index) {
    // Grows on demand: declaring index 5 first creates six entries, 0 to 4 holding defaults
    // (standard type, range 0 to 1, empty name), and parameterCount becomes 6.
    if (index >= parameterInfos.size()) parameterInfos.resize(index + 1);
    return parameterInfos[index];
}

void CFFGLPluginManager::SetParamInfo(std::uint32_t index, const char* name, std::uint32_t type,
                                      float defaultValue) {
    ParameterInfo& info = slot(index);
    info.name = name ? name : "";
    info.type = type;
    info.defaultValue = defaultValue;
}

void CFFGLPluginManager::SetParamInfo(std::uint32_t index, const char* name, std::uint32_t type,
                                      bool defaultOn) {
    // A bool default is stored as 1.0 or 0.0.
    SetParamInfo(index, name, type, defaultOn ? 1.0f : 0.0f);
}

void CFFGLPluginManager::SetParamInfo(std::uint32_t index, const char* name, std::uint32_t type,
                                      const char* defaultText) {
    ParameterInfo& info = slot(index);
    info.name = name ? name : "";
    info.type = type;
    // A text declaration resets the numeric default to 0.
    info.defaultValue = 0.0f;
    info.defaultText = defaultText ? defaultText : "";
}

void CFFGLPluginManager::SetOptionParamInfo(std::uint32_t index, const char* name,
                                            std::uint32_t elementCount, float defaultValue) {
    ParameterInfo& info = slot(index);
    info.name = name ? name : "";
    info.type = kTypeOption;
    info.defaultValue = defaultValue;
    // Any earlier elements are replaced by elementCount empty ones, and the range becomes 0 to
    // count-1: 4 elements give 0 to 3, and 0 elements give 0 to 0.
    info.elements.assign(elementCount, ParameterElement{});
    info.minimum = 0.0f;
    info.maximum = elementCount > 0 ? static_cast<float>(elementCount - 1) : 0.0f;
}

void CFFGLPluginManager::SetParamElementInfo(std::uint32_t index, std::uint32_t element,
                                             const char* name, float value) {
    ParameterInfo& info = slot(index);
    // An element past the declared count grows the list but leaves the option's maximum as it was.
    if (element >= info.elements.size()) info.elements.resize(element + 1);
    info.elements[element].name = name ? name : "";
    info.elements[element].value = value;
}

void CFFGLPluginManager::SetParamRange(std::uint32_t index, float minimum, float maximum) {
    ParameterInfo& info = slot(index);
    info.minimum = minimum;
    info.maximum = maximum;
}

void CFFGLPluginManager::SetParamGroup(std::uint32_t index, const char* group) {
    slot(index).group = group ? group : "";
}

void CFFGLPluginManager::SetParamDefault(std::uint32_t index, float value) {
    slot(index).defaultValue = value;
}

const ParameterInfo* CFFGLPluginManager::parameterInfo(std::uint32_t index) const {
    return index < parameterInfos.size() ? &parameterInfos[index] : nullptr;
}

// Any other capability number, including top-left texture orientation, answers 0.
std::uint32_t CFFGLPluginManager::capability(std::uint32_t capabilityNumber) const {
    switch (capabilityNumber) {
    case kCapSetTime: return timeSupported ? 1u : 0u;
    case kCapMinimumInputs: return minimumInputs;
    case kCapMaximumInputs: return maximumInputs;
    default: return 0;
    }
}

// ---- CFFGLPlugin ----

void CFFGLPlugin::setHostInfo(const char* name, const char* version) {
    hostName = name ? name : "";
    hostVersion = version ? version : "";
}

void CFFGLPlugin::setSampleRate(std::uint32_t rate) { sampleRate = rate; }

std::uint32_t CFFGLPlugin::inputStatus(std::uint32_t input) {
    // By default every input below maxInputs is reported present.
    return input < maxInputs() ? kTrue : kFalse;
}

const char* CFFGLPlugin::shortName() { return nullptr; }

int CFFGLPlugin::connect() { return 0; }

int CFFGLPlugin::disconnect() { return 0; }

// Only records the new viewport; the defaults for connect and disconnect above do nothing and
// report 0.
void CFFGLPlugin::resize(const FFGLViewportStruct& newViewport) { viewport = newViewport; }

}  // namespace ffgl
