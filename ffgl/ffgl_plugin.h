#pragma once
// The plugin side of the host protocol: the parameter-information list that
// hosts query (CFFGLPluginManager), the instance interface that the
// dispatcher drives (CFFGLPlugin), the registration of the one plugin this
// library carries, and the dispatcher behind the exported plugMain.
#include <cstdint>
#include <string>
#include <vector>

#include "ffgl/ffgl_protocol.h"

namespace ffgl {

class CFFGLPlugin;
using PluginFactory = CFFGLPlugin* (*)();

// The plugin-information record, registered while the library loads.
struct PluginRegistration {
    PluginFactory factory = nullptr;
    const char* uniqueId = "";  // 4 characters
    const char* name = "";      // at most 16 characters
    std::uint32_t apiMajor = 2;
    std::uint32_t apiMinor = 1;
    std::uint32_t pluginMajor = 1;
    std::uint32_t pluginMinor = 0;
    std::uint32_t pluginType = 0;  // effect
    const char* description = "";
    const char* about = "";
};

// Stores the record (the last call wins). Called by a static initialiser.
void registerPlugin(const PluginRegistration& registration);

// Everything plugMain does; never throws.
FFMixed dispatch(std::uint32_t functionCode, FFMixed inputValue, void* instanceID);

// The host's log function from SetLogCallback; stored, never called.
void storeLogCallback(LogCallback callback);
LogCallback storedLogCallback();

struct ParameterElement {
    std::string name;
    float value = 0.0f;
};

struct ParameterInfo {
    std::string name;
    std::uint32_t type = kTypeStandard;
    float defaultValue = 0.0f;
    std::string defaultText;
    float minimum = 0.0f;
    float maximum = 1.0f;
    std::vector<ParameterElement> elements;
    std::string group;
};

class CFFGLPluginManager {
public:
    CFFGLPluginManager() = default;
    CFFGLPluginManager(const CFFGLPluginManager&) = delete;
    CFFGLPluginManager& operator=(const CFFGLPluginManager&) = delete;
    virtual ~CFFGLPluginManager() = default;

    // Declarations; index is the parameter's number towards the host.
    void SetParamInfo(std::uint32_t index, const char* name, std::uint32_t type, float defaultValue);
    void SetParamInfo(std::uint32_t index, const char* name, std::uint32_t type, bool defaultOn);
    void SetParamInfo(std::uint32_t index, const char* name, std::uint32_t type,
                      const char* defaultText);
    void SetOptionParamInfo(std::uint32_t index, const char* name, std::uint32_t elementCount,
                            float defaultValue);
    void SetParamElementInfo(std::uint32_t index, std::uint32_t element, const char* name,
                             float value);
    void SetParamRange(std::uint32_t index, float minimum, float maximum);
    void SetParamGroup(std::uint32_t index, const char* group);
    void SetParamDefault(std::uint32_t index, float value);

    void SetMinInputs(std::uint32_t count) { minimumInputs = count; }
    void SetMaxInputs(std::uint32_t count) { maximumInputs = count; }
    void SetTimeSupported(bool supported) { timeSupported = supported; }

    std::uint32_t parameterCount() const { return static_cast<std::uint32_t>(parameterInfos.size()); }
    // Null for an index out of range.
    const ParameterInfo* parameterInfo(std::uint32_t index) const;
    std::uint32_t capability(std::uint32_t capabilityNumber) const;
    std::uint32_t minInputs() const { return minimumInputs; }
    std::uint32_t maxInputs() const { return maximumInputs; }

private:
    ParameterInfo& slot(std::uint32_t index);

    std::vector<ParameterInfo> parameterInfos;
    std::uint32_t minimumInputs = 0;
    std::uint32_t maximumInputs = 0;
    bool timeSupported = false;
};

// Virtual operations in slot order after the two destructors.
class CFFGLPlugin : public CFFGLPluginManager {
public:
    CFFGLPlugin() = default;
    ~CFFGLPlugin() override = default;

    virtual int startGL(const FFGLViewportStruct& viewport) = 0;     // 2
    virtual int stopGL() = 0;                                        // 3
    virtual const char* displayText(std::uint32_t index) = 0;        // 4
    virtual int setValue(std::uint32_t index, float value) = 0;      // 5
    virtual int setText(std::uint32_t index, const char* text) = 0;  // 6
    virtual float readValue(std::uint32_t index) = 0;                // 7
    virtual const char* readText(std::uint32_t index) = 0;           // 8
    virtual int drawFrame(const ProcessOpenGLStruct* frame) = 0;     // 9
    virtual int setHostTime(double seconds) = 0;                     // 10
    virtual void setBeat(float bpm, float barPhase) = 0;             // 11

    virtual void setHostInfo(const char* name, const char* version);  // 12 (code 39)
    virtual void setSampleRate(std::uint32_t rate);                   // 13 (code 40)
    virtual std::uint32_t inputStatus(std::uint32_t input);           // 14 (code 16)
    virtual const char* shortName();                                  // 15 (code 33)
    virtual int connect();                                            // 16 (codes 17, 21)
    virtual int disconnect();                                         // 17 (codes 22, 19)
    virtual void resize(const FFGLViewportStruct& viewport);          // 18 (code 23)

    // The host's viewport record: written by a successful startGL, then by resize.
    FFGLViewportStruct viewport{0, 0, 0, 0};
    bool connected = false;
    std::string hostName;
    std::string hostVersion;
    std::uint32_t sampleRate = 0;
};

}  // namespace ffgl
