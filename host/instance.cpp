/*
 * Holds the GL objects and plugin calls of one frame. InputTexture owns an RGBA8 texture whose
 * picture area the host uploads, OutputTarget owns a colour texture on a framebuffer that the
 * plugin draws into and the host reads back, and Instance drives one plugin instance through the
 * PluginLibrary's protocol calls. A frame passes input.record() and output.framebuffer() into a
 * ProcessRecord, bindOutput makes that framebuffer current with a full viewport, and the process
 * call runs. Each method needs a current GL context and leaves texture 0 or framebuffer 0 bound
 * where it bound something.
 */
#include <cstring>

#include "host/host.h"
#include "host/host_gl.h"

namespace fxhost {

// ---- InputTexture ----

InputTexture::InputTexture(int width, int height, int hardwareWidth, int hardwareHeight)
    : pictureWidth(width),
      pictureHeight(height),
      textureWidth(hardwareWidth > 0 ? hardwareWidth : width),
      textureHeight(hardwareHeight > 0 ? hardwareHeight : height) {
    // A hardware size of 0 means "same as the picture"; a picture larger than its texture is
    // refused. Example: 640x360 in 1024x512 is accepted, 640x360 in 512x512 throws.
    if (width <= 0 || height <= 0 || textureWidth < width || textureHeight < height)
        throw HostError("input texture: bad size " + std::to_string(width) + "x" + std::to_string(height));
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // Storage is allocated at the full hardware size with no data; only the picture area is filled
    // below.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, textureWidth, textureHeight, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    // Clears the picture area to transparent black so a plugin never samples undefined texels
    // there; the rest of the hardware texture stays unset.
    fill(0, 0, 0, 0);
}

InputTexture::~InputTexture() {
    if (name) glDeleteTextures(1, &name);
}

// Expects pictureWidth*pictureHeight*4 bytes, tightly packed, written at the texture's bottom-left
// corner (offset 0,0).
void InputTexture::upload(const std::uint8_t* rgba) {
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, pictureWidth, pictureHeight, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    // Restores the GL default of 4 so later uploads elsewhere see the usual unpack state.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void InputTexture::upload(const Image& image) {
    // Only an exact picture-size match is accepted, since the raw upload reads exactly
    // pictureWidth*pictureHeight*4 bytes.
    if (image.width != pictureWidth || image.height != pictureHeight)
        throw HostError("input texture: image is " + std::to_string(image.width) + "x" +
                        std::to_string(image.height) + ", texture picture is " +
                        std::to_string(pictureWidth) + "x" + std::to_string(pictureHeight));
    upload(image.rgba.data());
}

void InputTexture::fill(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    // One RGBA quad per picture pixel; e.g. 2x2 gives 16 bytes of r,g,b,a repeated.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(pictureWidth) * pictureHeight * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = r;
        pixels[i + 1] = g;
        pixels[i + 2] = b;
        pixels[i + 3] = a;
    }
    upload(pixels.data());
}

ffgl::FFGLTextureStruct InputTexture::record() const {
    // Order: picture width and height, then hardware width and height, then the texture name.
    return ffgl::FFGLTextureStruct{static_cast<std::uint32_t>(pictureWidth),
                                   static_cast<std::uint32_t>(pictureHeight),
                                   static_cast<std::uint32_t>(textureWidth),
                                   static_cast<std::uint32_t>(textureHeight), name};
}

// ---- OutputTarget ----

OutputTarget::OutputTarget(int width, int height, GLenum internalFormat)
    : w(width), h(height), format(internalFormat) {
    if (width <= 0 || height <= 0)
        throw HostError("output: bad size " + std::to_string(width) + "x" + std::to_string(height));
    glGenTextures(1, &colour);
    glBindTexture(GL_TEXTURE_2D, colour);
    // No data is passed, so the type only describes the empty source; 8-bit storage pairs with
    // unsigned bytes, float formats with GL_FLOAT.
    const GLenum type = internalFormat == GL_RGBA8 ? GL_UNSIGNED_BYTE : GL_FLOAT;
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), width, height, 0, GL_RGBA, type, nullptr);
    // Nearest filtering, so a later sample of the output returns stored texels unblended.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    glApi.glGenFramebuffers(1, &fbo);
    glApi.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glApi.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
    const GLenum status = glApi.glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glApi.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // A constructor that throws never runs the destructor, so both objects are deleted here before
    // throwing.
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        glApi.glDeleteFramebuffers(1, &fbo);
        glDeleteTextures(1, &colour);
        throw HostError("output: framebuffer incomplete");
    }
    // Starts the target at transparent black.
    clear(0, 0, 0, 0);
}

OutputTarget::~OutputTarget() {
    if (fbo) glApi.glDeleteFramebuffers(1, &fbo);
    if (colour) glDeleteTextures(1, &colour);
}

void OutputTarget::clear(float r, float g, float b, float a) {
    const GLfloat value[4] = {r, g, b, a};
    glApi.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    // Clears colour attachment 0 of this FBO without touching glClearColor state; framebuffer 0 is
    // bound afterwards, not whatever was bound before.
    glApi.glClearBufferfv(GL_COLOR, 0, value);
    glApi.glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

Image OutputTarget::read() const {
    Image image;
    image.width = w;
    image.height = h;
    image.rgba.resize(static_cast<std::size_t>(w) * h * 4);
    glApi.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    // Pack alignment 1 keeps rows exactly width*4 bytes in the Image, bottom-up as GL returns
    // them.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glApi.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return image;
}

ImageF OutputTarget::readFloat() const {
    ImageF image;
    image.width = w;
    image.height = h;
    image.rgba.resize(static_cast<std::size_t>(w) * h * 4);
    glApi.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    // Read as floats whatever the storage format; for GL_RGBA8 GL converts to the 0..1 range, so
    // 255 becomes 1.0.
    glReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, image.rgba.data());
    glApi.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return image;
}

// ---- Instance ----

Instance::Instance(const PluginLibrary& library, int width, int height) : lib(library) {
    if (width <= 0 || height <= 0)
        throw HostError("instance: bad size " + std::to_string(width) + "x" + std::to_string(height));
    const ffgl::FFGLViewportStruct viewport{0, 0, static_cast<std::uint32_t>(width),
                                            static_cast<std::uint32_t>(height)};
    // The plugin receives the instance's viewport; its answer is either a failure code or the new
    // instance pointer.
    const ffgl::FFMixed answer = lib.callPointer(ffgl::kInstantiateGL, &viewport);
    // Both a fail code and a null pointer count as refusal, so instance is only set to a real
    // handle.
    if (answer.UIntValue == ffgl::kFail || answer.PointerValue == nullptr)
        throw HostError("plugin '" + lib.info().name + "' failed to instantiate on this GL context");
    instance = answer.PointerValue;
}

Instance::~Instance() {
    // An instance that never got a handle is not deinstantiated.
    if (instance) lib.call(ffgl::kDeinstantiateGL, ffgl::mixedUInt(0), instance);
}

void Instance::setIndex(std::uint32_t index, float value) {
    ffgl::SetParameterStruct record{};
    record.ParameterNumber = index;
    // Float values travel as their bit pattern in the unsigned field, e.g. 1.0f is sent as
    // 0x3F800000.
    record.NewParameterValue = ffgl::mixedUInt(ffgl::floatBits(value));
    if (lib.callPointer(ffgl::kSetParameter, &record, instance).UIntValue != ffgl::kSuccess)
        throw HostError("plugin refused value " + std::to_string(value) + " for parameter " +
                        std::to_string(index));
}

void Instance::set(const std::string& name, float value) {
    // Looks up by name (throwing with the choices when unknown); text parameters must use the
    // string overload.
    const ParameterInfo& p = lib.parameter(name);
    if (p.isText()) throw HostError("parameter '" + name + "' takes text, not a number");
    setIndex(p.index, value);
}

void Instance::set(const std::string& name, const std::string& value) {
    const ParameterInfo& p = lib.parameter(name);
    // Text parameters get a pointer to value's characters, valid only for the duration of the
    // call.
    if (p.isText()) {
        ffgl::SetParameterStruct record{};
        record.ParameterNumber = p.index;
        record.NewParameterValue = ffgl::mixedPointer(value.c_str());
        if (lib.callPointer(ffgl::kSetParameter, &record, instance).UIntValue != ffgl::kSuccess)
            throw HostError("plugin refused text for parameter '" + name + "'");
        return;
    }
    // An option name is matched exactly and its element value is sent; e.g. options
    // "Add","Multiply" with values 0,1 make "Multiply" send 1.0.
    if (p.isOption()) {
        for (std::size_t e = 0; e < p.options.size(); ++e) {
            if (p.options[e] == value) {
                setIndex(p.index, p.optionValues[e]);
                return;
            }
        }
    }
    // Otherwise the text is parsed as a number, so option lists also accept raw values such as
    // "0.5" and standard parameters accept "0.25".
    float number = 0.0f;
    if (parseNumber(value, number)) {
        setIndex(p.index, number);
        return;
    }
    // Example message: parameter 'mode' does not take 'x'; its options are: "Add", "Multiply".
    std::string message = "parameter '" + name + "' does not take '" + value + "'";
    if (p.isOption()) {
        message += "; its options are:";
        for (std::size_t e = 0; e < p.options.size(); ++e)
            message += (e ? ", \"" : " \"") + p.options[e] + "\"";
    } else {
        message += ": not a number";
    }
    throw HostError(message);
}

void Instance::press(const std::string& name) {
    const ParameterInfo& p = lib.parameter(name);
    // Does not check the parameter's type: any non-text parameter gets 1. Pressing twice queues
    // the index twice, so process sends 0 twice.
    setIndex(p.index, 1.0f);
    pendingReleases.push_back(p.index);
}

float Instance::get(const std::string& name) const {
    const ParameterInfo& p = lib.parameter(name);
    if (p.isText()) throw HostError("parameter '" + name + "' holds text");
    // The answer's unsigned field holds the float's bits, the reverse of setIndex.
    const ffgl::FFMixed m = lib.call(ffgl::kGetParameter, ffgl::mixedUInt(p.index), instance);
    return ffgl::bitsFloat(m.UIntValue);
}

std::string Instance::display(const std::string& name) const {
    const ParameterInfo& p = lib.parameter(name);
    const ffgl::FFMixed m = lib.call(ffgl::kGetParameterDisplay, ffgl::mixedUInt(p.index), instance);
    // A fail answer and a null pointer both yield an empty string.
    if (m.UIntValue == ffgl::kFail) return {};  // no display text
    const char* text = static_cast<const char*>(m.PointerValue);
    return text ? std::string(text) : std::string();
}

void Instance::setTime(double seconds) {
    // The plugin gets a pointer to a double in seconds; its answer is ignored, as for setBeat and
    // resize.
    lib.callPointer(ffgl::kSetTime, &seconds, instance);
}

void Instance::setBeat(float bpm, float barPhase) {
    const ffgl::SetBeatinfoStruct beat{bpm, barPhase};
    lib.callPointer(ffgl::kSetBeatInfo, &beat, instance);
}

void Instance::resize(int width, int height) {
    const ffgl::FFGLViewportStruct viewport{0, 0, static_cast<std::uint32_t>(width),
                                            static_cast<std::uint32_t>(height)};
    // Sizes are not checked here, unlike the constructor.
    lib.callPointer(ffgl::kResize, &viewport, instance);
}

std::uint32_t Instance::processRaw(const ffgl::ProcessOpenGLStruct* record) {
    return lib.callPointer(ffgl::kProcessOpenGL, record, instance).UIntValue;
}

ProcessRecord::ProcessRecord(const InputTexture& input, const OutputTarget& output)
    : ProcessRecord(input.record(), output.framebuffer()) {}

ProcessRecord::ProcessRecord(const ffgl::FFGLTextureStruct& inputTexture, GLuint hostFramebuffer)
    : texture(inputTexture) {
    // inputs[0] points at this object's own texture member, which is why copying is deleted: a
    // copy would point back into the original.
    inputs[0] = &texture;
    record.numInputTextures = 1;
    record.inputTextures = inputs;
    // record was zero-initialised, so every field not set here stays zero.
    record.HostFBO = hostFramebuffer;
}

void bindOutput(const OutputTarget& output) {
    glApi.glBindFramebuffer(GL_FRAMEBUFFER, output.framebuffer());
    // The viewport covers the whole output, matching the size the plugin was told at instantiation
    // or resize.
    glViewport(0, 0, output.width(), output.height());
}

void Instance::process(const InputTexture& input, const OutputTarget& output) {
    ProcessRecord frame(input, output);
    bindOutput(output);
    const std::uint32_t answer = processRaw(&frame.record);
    // Framebuffer 0 is bound again whether or not the plugin succeeded.
    glApi.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Event releases are sent before any failure is thrown, so a pressed event never stays at 1
    // into the next frame.
    for (std::uint32_t index : pendingReleases) setIndex(index, 0.0f);
    pendingReleases.clear();
    if (answer != ffgl::kSuccess) throw HostError("plugin failed to process the frame");
}

}  // namespace fxhost
