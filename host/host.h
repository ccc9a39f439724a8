#pragma once
// A host for FFGL 2.x effect plugins, as small as a real one: it loads a
// plugin file and resolves plugMain, reads the plugin's description and
// parameters, gives it a headless OpenGL 4.1 core context, and drives
// instances frame by frame. Misuse throws fxhost::HostError.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ffgl/ffgl_protocol.h"
#include "gl/gl_types.h"

namespace fxhost {

class HostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PluginInfo {
    std::uint32_t apiMajor = 0;
    std::uint32_t apiMinor = 0;
    std::string uniqueId;
    std::string name;
    std::uint32_t pluginType = 0;
    std::uint32_t pluginMajor = 0;
    std::uint32_t pluginMinor = 0;
    std::string description;
    std::string about;
};

struct ParameterInfo {
    std::uint32_t index = 0;
    std::string name;
    std::uint32_t type = 0;
    float defaultValue = 0.0f;
    std::string defaultText;
    float minimum = 0.0f;
    float maximum = 1.0f;
    std::vector<std::string> options;     // element names (option lists)
    std::vector<float> optionValues;      // element values
    std::string group;
    bool isText() const { return ffgl::isTextType(type); }
    bool isOption() const { return type == ffgl::kTypeOption; }
    bool isEvent() const { return type == ffgl::kTypeEvent; }
};

// Human-readable name of a host parameter type ("standard", "option", ...).
const char* parameterTypeName(std::uint32_t type);

// The format of a plugin file and the code of it that runs here, for
// reports: "ELF x86_64", "PE x86_64", "Mach-O arm64", or for a universal
// Mach-O file the slice that runs and what it holds ("Mach-O x86_64 of
// universal arm64 + x86_64"). Reads only the file's headers.
std::string codeFormat(const std::string& path);

// A loaded plugin file: a .so or .dll, or on Linux a macOS plugin (a
// .bundle folder or a Mach-O file), whose x86_64 code (on x86_64) or arm64
// code (on aarch64) host/macho loads.
// Loading follows a host's order: resolve plugMain
// (and SetLogCallback if present), initialise (34), read info (0, 13),
// capabilities and every parameter. The destructor deinitialises (2).
class PluginLibrary {
public:
    explicit PluginLibrary(const std::string& path);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // Raw protocol call.
    ffgl::FFMixed call(std::uint32_t code, ffgl::FFMixed input, void* instance = nullptr) const;
    std::uint32_t callUInt(std::uint32_t code, std::uint32_t input, void* instance = nullptr) const;
    ffgl::FFMixed callPointer(std::uint32_t code, const void* input, void* instance = nullptr) const;

    const std::string& path() const { return filePath; }
    const PluginInfo& info() const { return pluginInfo; }
    const std::vector<ParameterInfo>& parameters() const { return parameterList; }
    // Index of the parameter with this name; -1 when there is none.
    int parameterIndex(const std::string& name) const;
    // The parameter with this name; throws HostError naming the choices.
    const ParameterInfo& parameter(const std::string& name) const;
    std::uint32_t capability(std::uint32_t number) const;
    bool exportsSetLogCallback() const { return setLogCallback != nullptr; }
    ffgl::SetLogCallbackFn setLogCallbackFunction() const { return setLogCallback; }

private:
    void readDescription();

    std::string filePath;
    void* handle = nullptr;
    std::shared_ptr<void> machImage;  // a macOS plugin's code, loaded by host/macho (Linux x86_64 and aarch64)
    ffgl::PlugMainFn plugMain = nullptr;
    ffgl::SetLogCallbackFn setLogCallback = nullptr;
    PluginInfo pluginInfo;
    std::vector<ParameterInfo> parameterList;
};

// A GPU the context can be made on (Linux: an EGL device; Windows: the
// one default adapter).
struct GpuDevice {
    int index = 0;
    std::string renderer;  // GL_RENDERER of a context on it; empty when none could be made
    std::string detail;    // what the driver tells of it ("software", "/dev/dri/renderD128"); may be empty
    std::string problem;   // why no OpenGL 4.1 core context could be made on it
    bool usable = false;
};

// A headless OpenGL 4.1 core context, current on the creating thread from
// construction on. Linux: EGL, no window: the first EGL device that gives
// such a context, else Mesa's surfaceless platform. Windows: WGL on a
// hidden window. Throws HostError naming every way that was tried.
class GlContext {
public:
    GlContext();
    // On device `device` of devices() only, with no fallback.
    explicit GlContext(int device);
    ~GlContext();
    GlContext(const GlContext&) = delete;
    GlContext& operator=(const GlContext&) = delete;

    // The GPUs there are, each tried for a context (and its renderer name);
    // empty when the platform lists none. Leaves the current context current.
    static std::vector<GpuDevice> devices();

    void makeCurrent();
    // How the context was made: "EGL device 0", "Mesa's surfaceless EGL platform", "WGL".
    std::string platform() const;
    std::string renderer() const;
    std::string version() const;
    int majorVersion() const;
    int minorVersion() const;
    bool coreProfile() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

// Pixels in GL order: rows bottom-up, RGBA, premultiplied.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
    std::uint8_t* pixel(int x, int y) { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
    const std::uint8_t* pixel(int x, int y) const {
        return &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
    }
};

struct ImageF {
    int width = 0;
    int height = 0;
    std::vector<float> rgba;
    const float* pixel(int x, int y) const {
        return &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
    }
};

// An input texture the host owns and hands to the plugin. The picture may
// fill only part of it (width x height inside hardware size).
class InputTexture {
public:
    InputTexture(int width, int height, int hardwareWidth = 0, int hardwareHeight = 0);
    ~InputTexture();
    InputTexture(const InputTexture&) = delete;
    InputTexture& operator=(const InputTexture&) = delete;

    // Uploads premultiplied RGBA8 rows, bottom-up, into the picture area.
    void upload(const Image& image);
    void upload(const std::uint8_t* rgba);
    // Fills the picture area with one premultiplied colour (0..255 each).
    void fill(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);

    GLuint texture() const { return name; }
    ffgl::FFGLTextureStruct record() const;
    int width() const { return pictureWidth; }
    int height() const { return pictureHeight; }

private:
    GLuint name = 0;
    int pictureWidth, pictureHeight, textureWidth, textureHeight;
};

// The framebuffer the plugin draws into: a colour texture on an FBO.
class OutputTarget {
public:
    // internalFormat: GL_RGBA8 (what hosts use) or GL_RGBA16F / GL_RGBA32F.
    OutputTarget(int width, int height, GLenum internalFormat = GL_RGBA8);
    ~OutputTarget();
    OutputTarget(const OutputTarget&) = delete;
    OutputTarget& operator=(const OutputTarget&) = delete;

    void clear(float r, float g, float b, float a);
    Image read() const;
    ImageF readFloat() const;

    GLuint framebuffer() const { return fbo; }
    GLuint texture() const { return colour; }
    int width() const { return w; }
    int height() const { return h; }

private:
    GLuint fbo = 0;
    GLuint colour = 0;
    int w, h;
    GLenum format;
};

// The records a host hands to a process call (code 17): one input texture
// and the framebuffer the plugin draws into. Points into itself: not copyable.
struct ProcessRecord {
    ProcessRecord(const InputTexture& input, const OutputTarget& output);
    ProcessRecord(const ffgl::FFGLTextureStruct& inputTexture, GLuint hostFramebuffer);
    ProcessRecord(const ProcessRecord&) = delete;
    ProcessRecord& operator=(const ProcessRecord&) = delete;

    ffgl::FFGLTextureStruct texture;
    ffgl::FFGLTextureStruct* inputs[1];
    ffgl::ProcessOpenGLStruct record{};
};

// What a host does before a process call: binds the output's framebuffer
// and sets the viewport to all of it.
void bindOutput(const OutputTarget& output);

// One GL instance of a plugin (code 18 .. 19). The context must be current.
class Instance {
public:
    Instance(const PluginLibrary& library, int width, int height);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // By host name. A number in the parameter's own units, or an option
    // text for option lists, or any text for text parameters.
    void set(const std::string& name, float value);
    void set(const std::string& name, const std::string& value);
    void setIndex(std::uint32_t index, float value);
    // Event parameters: sends 1 now; the next processFrame sends 0 after it.
    void press(const std::string& name);
    float get(const std::string& name) const;
    std::string display(const std::string& name) const;

    void setTime(double seconds);
    void setBeat(float bpm, float barPhase);
    void resize(int width, int height);

    // One frame from input into output (output's FBO bound, as a host does).
    // Throws when the plugin answers fail.
    void process(const InputTexture& input, const OutputTarget& output);
    // Raw form: returns the plugin's answer (0 or 0xFFFFFFFF).
    std::uint32_t processRaw(const ffgl::ProcessOpenGLStruct* record);

    void* handle() const { return instance; }
    const PluginLibrary& library() const { return lib; }

private:
    const PluginLibrary& lib;
    void* instance = nullptr;
    std::vector<std::uint32_t> pendingReleases;
};

// Parses a number in the C locale; false when the whole text is not one.
bool parseNumber(const std::string& text, double& value);
bool parseNumber(const std::string& text, float& value);

}  // namespace fxhost
