// Render targets and full-screen passes: ensure semantics, zeroed contents,
// failure and retry, the host's bindings left alone, and drawing into them.
#include <string>
#include <vector>

#include "gl_fixture.h"

// Declared here with C linkage and the GL calling convention, so textureParameter can query the
// linked entry point directly rather than through glApi.
extern "C" void CD_GLAPIENTRY glGetTexParameteriv(GLenum target, GLenum pname, GLint* params);

namespace {

using gltest::getInt;

// Queried through getInt. One more than the returned limit gives a width that the texture upload
// has to reject.
constexpr GLenum kMaxTextureSize = 0x0D33;
// Used as an internal format that no upload accepts, so creation fails at the texture step, before
// any framebuffer exists.
constexpr GLenum kBogusFormat = 0x1234;
// Unlike kBogusFormat, this format uploads successfully, as the createTexture2D check in
// FailedCreationLeavesItEmptyAndIsRetried shows. Its failure can only come from framebuffer
// completeness.
constexpr GLenum kCompressedRed = 0x8DBB;  // GL_COMPRESSED_RED_RGTC1: not colour-renderable

// Writes the uniform to every fragment and reads no texture. The stored value is then exactly
// uColour, which lets expectFilled compare with != instead of a tolerance, even for values like 2
// or -1 in float targets.
const char kFillFragment[] =
    "#version 410 core\nuniform vec4 uColour;\nout vec4 fragColor;\n"
    "void main() { fragColor = uColour; }\n";

// Output locations 0 and 1 carry the two uniforms to the two colour attachments.
// TwoAttachmentTargetIsZeroedAndTakesBothOutputs expects uFirst in texture0 and uSecond in
// texture1.
const char kTwoOutputFragment[] =
    "#version 410 core\nuniform vec4 uFirst;\nuniform vec4 uSecond;\n"
    "layout(location = 0) out vec4 first;\nlayout(location = 1) out vec4 second;\n"
    "void main() { first = uFirst; second = uSecond; }\n";

// Saves the 2D binding of the active unit, binds the texture to query it, then puts the saved one
// back. For example, with unit 5 holding texture 7, unit 5 holds 7 again afterwards, so checks on
// host bindings are not disturbed by the query.
GLint textureParameter(GLuint texture, GLenum name) {
    GLint saved = getInt(GL_TEXTURE_BINDING_2D);
    glBindTexture(GL_TEXTURE_2D, texture);
    GLint value = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(saved));
    return value;
}

// Every texel of the texture equals the colour in its first `channels`
// channels (a read-back fills the channels a format lacks with 0, 0, 1).
void expectFilled(GLuint texture, int w, int h, const gltest::Vec4& colour, const char* what,
                  int channels = 4) {
    // readTexture yields four floats per texel whatever the format, so i % 4 gives the channel.
    const std::vector<float> px = testsupport::readTexture(texture, w, h);
    int wrong = 0;
    for (std::size_t i = 0; i < px.size(); ++i)
        if (static_cast<int>(i % 4) < channels && px[i] != colour[i % 4]) ++wrong;
    EXPECT_EQ(wrong, 0) << what << ": first texel (" << px[0] << ", " << px[1] << ", " << px[2]
                        << ", " << px[3] << ")";
}

// The all-zero state that a released target, or one whose creation failed, must be left in.
void expectEmpty(const gl::RenderTarget& t) {
    EXPECT_EQ(t.framebuffer, 0u);
    EXPECT_EQ(t.texture, 0u);
    EXPECT_EQ(t.width, 0);
    EXPECT_EQ(t.height, 0);
    EXPECT_EQ(t.internalFormat, 0u);
}

void expectEmpty(const gl::TwoAttachmentTarget& t) {
    EXPECT_EQ(t.framebuffer, 0u);
    // Both attachment records must be zeroed, not only the first.
    for (const gl::TextureRecord* r : {&t.texture0, &t.texture1}) {
        EXPECT_EQ(r->texture, 0u);
        EXPECT_EQ(r->width, 0);
        EXPECT_EQ(r->height, 0);
        EXPECT_EQ(r->internalFormat, 0u);
    }
}

class Targets : public gltest::ToolkitTest {
protected:
    // Builds the fill program anew on each call, sets the colour, and lets drawInto bind the
    // target and cover it. The program is released afterwards so no later pass inherits it.
    void fill(const gl::RenderTarget& target, const gltest::Vec4& colour) {
        gl::ShaderProgram program;
        buildOrFail(program, kFillFragment, "fill");
        program.use();
        program.setVec4("uColour", colour[0], colour[1], colour[2], colour[3]);
        gl::drawInto(state, target);
        program.release();
    }
};

// ensure returns true only when it (re)creates the target. Unchanged parameters must return false
// and keep the same names and contents.
TEST_F(Targets, EnsureCreatesOnceThenLeavesTheTargetAlone) {
    gl::RenderTarget target;
    EXPECT_TRUE(target.ensure(8, 4, GL_RGBA16F, GL_LINEAR, GL_CLAMP_TO_EDGE));
    ASSERT_NE(target.framebuffer, 0u);
    EXPECT_NE(target.texture, 0u);
    EXPECT_EQ(target.width, 8);
    EXPECT_EQ(target.height, 4);
    EXPECT_EQ(target.internalFormat, static_cast<GLenum>(GL_RGBA16F));
    fill(target, {1, 2, 3, 4});

    const GLuint framebuffer = target.framebuffer, texture = target.texture;
    // Identical parameters: nothing is recreated, and the fill of 1, 2, 3, 4 must survive, as
    // checked below.
    EXPECT_FALSE(target.ensure(8, 4, GL_RGBA16F, GL_LINEAR, GL_CLAMP_TO_EDGE));
    // Filter and wrap are not compared: the target and its filter stay.
    EXPECT_FALSE(target.ensure(8, 4, GL_RGBA16F, GL_NEAREST, GL_REPEAT));
    // Neither GL name changed, so the later NEAREST/REPEAT request was not applied. The parameters
    // still read LINEAR and CLAMP_TO_EDGE from the first creation.
    EXPECT_EQ(target.framebuffer, framebuffer);
    EXPECT_EQ(target.texture, texture);
    EXPECT_EQ(textureParameter(texture, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    EXPECT_EQ(textureParameter(texture, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    EXPECT_EQ(textureParameter(texture, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
    EXPECT_EQ(textureParameter(texture, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
    expectFilled(texture, 8, 4, {1, 2, 3, 4}, "contents kept");

    // Size or format changes recreate, cleared to zero.
    struct Change {
        int w, h;
        GLenum format;
        int channels;
    };
    // Each entry differs from the one before in a single compared property. The sequence runs 8x4
    // to 9x4 (width), to 9x5 (height), then RGBA32F, RG16F and R16F (format), then 3x5 (width
    // shrinking), so every ensure must recreate.
    for (Change c : {Change{9, 4, GL_RGBA16F, 4}, Change{9, 5, GL_RGBA16F, 4},
                     Change{9, 5, GL_RGBA32F, 4}, Change{9, 5, GL_RG16F, 2},
                     Change{9, 5, GL_R16F, 1}, Change{3, 5, GL_R16F, 1}}) {
        // Filling with non-zero values just before each ensure proves that the zeros read
        // afterwards come from clearing and not from old contents carried over.
        fill(target, {5, 6, 7, 8});
        EXPECT_TRUE(target.ensure(c.w, c.h, c.format, GL_NEAREST, GL_CLAMP_TO_EDGE));
        ASSERT_NE(target.framebuffer, 0u);
        EXPECT_EQ(target.width, c.w);
        EXPECT_EQ(target.height, c.h);
        EXPECT_EQ(target.internalFormat, c.format);
        // A recreation does apply the filter passed with it, unlike the unchanged ensure above.
        EXPECT_EQ(textureParameter(target.texture, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
        expectFilled(target.texture, c.w, c.h, {0, 0, 0, 0}, "recreated target", c.channels);
    }
    // Releasing an already empty target must be harmless and leave it empty.
    target.release();
    expectEmpty(target);
    target.release();
    expectEmpty(target);
}

TEST_F(Targets, FailedCreationLeavesItEmptyAndIsRetried) {
    // The limit is queried at run time, so the case is too wide on whatever driver runs the test.
    const int tooWide = getInt(kMaxTextureSize) + 1;
    struct Case {
        const char* what;
        int w, h;
        GLenum format;
    };
    // Every case must fail creation. Each one starts from a valid 4x4 target, to show that a
    // failure also drops what was there.
    const Case cases[] = {
        {"width 0", 0, 8, GL_RGBA16F},
        {"height 0", 8, 0, GL_RGBA16F},
        {"negative size", -4, 8, GL_RGBA16F},
        {"wider than GL allows", tooWide, 1, GL_RGBA16F},
        {"unknown internal format", 8, 8, kBogusFormat},
        {"not colour-renderable", 8, 8, kCompressedRed},
    };
    // The compressed format uploads fine and fails only at the framebuffer.
    gl::TextureRecord compressed;
    // The final false asks for no mipmaps, and the pixel pointer is null. Success here shows the
    // compressed case fails later, at the framebuffer.
    EXPECT_TRUE(gl::createTexture2D(compressed, 8, 8, kCompressedRed, GL_LINEAR, GL_CLAMP_TO_EDGE,
                                    nullptr, GL_RGBA, GL_UNSIGNED_BYTE, false));
    glDeleteTextures(1, &compressed.texture);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gl::RenderTarget target;
        // ensure reports true on a failed request, since the existing target changed (it was
        // released), and leaves it empty.
        ASSERT_TRUE(target.ensure(4, 4, GL_RGBA16F, GL_LINEAR, GL_CLAMP_TO_EDGE));
        EXPECT_TRUE(target.ensure(c.w, c.h, c.format, GL_LINEAR, GL_CLAMP_TO_EDGE));
        expectEmpty(target);
        // An empty target is not treated as matching the failed parameters. The same request is
        // attempted again and again returns true.
        EXPECT_TRUE(target.ensure(c.w, c.h, c.format, GL_LINEAR, GL_CLAMP_TO_EDGE))
            << "tried again";
        expectEmpty(target);
        // Clears the errors the failed attempts raised, so the valid ensure that follows starts
        // with none pending.
        gltest::drainErrors();
        EXPECT_TRUE(target.ensure(4, 4, GL_RGBA16F, GL_LINEAR, GL_CLAMP_TO_EDGE));
        EXPECT_NE(target.framebuffer, 0u);
        // create, unlike ensure, returns false on failure. It still empties the valid 4x4 target
        // it replaces.
        EXPECT_FALSE(target.create(c.w, c.h, c.format, GL_LINEAR, GL_CLAMP_TO_EDGE));
        expectEmpty(target);
        gltest::drainErrors();

        gl::TwoAttachmentTarget two;
        ASSERT_TRUE(two.ensure(4, 4, GL_RGBA16F, GL_RG16F, GL_LINEAR, GL_CLAMP_TO_EDGE));
        EXPECT_TRUE(two.ensure(c.w, c.h, c.format, GL_RG16F, GL_LINEAR, GL_CLAMP_TO_EDGE));
        expectEmpty(two);
        EXPECT_TRUE(two.ensure(c.w, c.h, c.format, GL_RG16F, GL_LINEAR, GL_CLAMP_TO_EDGE));
        expectEmpty(two);
        // Swapping the formats puts c.format on texture1 while texture0 gets a valid one. Even
        // then the whole target must end up empty.
        if (c.w > 0 && c.h > 0) {
            // The second attachment failing empties the target as well.
            EXPECT_TRUE(two.ensure(c.w, c.h, GL_RG16F, c.format, GL_LINEAR, GL_CLAMP_TO_EDGE));
            expectEmpty(two);
        }
        gltest::drainErrors();
        EXPECT_TRUE(two.ensure(4, 4, GL_RGBA16F, GL_RG16F, GL_LINEAR, GL_CLAMP_TO_EDGE));
        EXPECT_NE(two.framebuffer, 0u);
        two.release();
        target.release();
    }
}

TEST_F(Targets, ErrorLeftPendingByTheHostDoesNotFailCreation) {
    // The host's stale error is not this upload's: the target must appear.
    glEnable(0xFFFF);
    gl::RenderTarget target;
    EXPECT_TRUE(target.ensure(4, 4, GL_RGBA16F, GL_LINEAR, GL_CLAMP_TO_EDGE));
    EXPECT_NE(target.framebuffer, 0u);

    glEnable(0xFFFF);
    gl::TwoAttachmentTarget two;
    EXPECT_TRUE(two.ensure(4, 4, GL_RGBA16F, GL_RGBA16F, GL_LINEAR, GL_CLAMP_TO_EDGE));
    EXPECT_NE(two.framebuffer, 0u);

    glEnable(0xFFFF);
    // Two errors are left pending, so the upload must not mistake a second stale error for its own
    // after clearing one.
    glEnable(0xFFFE);
    gl::TextureRecord record;
    EXPECT_TRUE(gl::createTexture2D(record, 2, 2, GL_R16F, GL_NEAREST, GL_CLAMP_TO_EDGE, nullptr,
                                    GL_RGBA, GL_UNSIGNED_BYTE, false));
    EXPECT_NE(record.texture, 0u);
    glDeleteTextures(1, &record.texture);
    target.release();
    two.release();
}

TEST_F(Targets, CreateTexture2DUploadsPixelsAndRecordsTheTexture) {
    // Odd row length in bytes: the upload must not assume 4-byte row alignment.
    const int w = 3, h = 2;
    // Rows are 3 bytes (GL_R8 from GL_RED). With alignment 8, the second row would be read from
    // byte 8, past this 6-byte array. The values step by 51, so each reads back exactly as i / 5.
    const unsigned char pixels[w * h] = {0, 51, 102, 153, 204, 255};
    glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
    gl::TextureRecord record;
    ASSERT_TRUE(gl::createTexture2D(record, w, h, GL_R8, GL_NEAREST, GL_REPEAT, pixels, GL_RED,
                                    GL_UNSIGNED_BYTE, false));
    // createTexture2D sets the alignment it needs and restores the caller's 8. The test then
    // returns it to GL's default of 4.
    EXPECT_EQ(getInt(GL_UNPACK_ALIGNMENT), 8) << "the caller's alignment is restored";
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    EXPECT_EQ(record.width, w);
    EXPECT_EQ(record.height, h);
    EXPECT_EQ(record.internalFormat, static_cast<GLenum>(GL_R8));
    EXPECT_EQ(textureParameter(record.texture, GL_TEXTURE_WRAP_S), GL_REPEAT);
    EXPECT_EQ(textureParameter(record.texture, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
    const std::vector<float> px = testsupport::readTexture(record.texture, w, h);
    // The single red channel sits at every fourth float of the read-back.
    for (int i = 0; i < w * h; ++i) EXPECT_NEAR(px[i * 4], pixels[i] / 255.0f, 1e-6f) << i;
    glDeleteTextures(1, &record.texture);

    gl::TextureRecord mipmapped;
    // Passing true for mipmaps turns the LINEAR min filter into LINEAR_MIPMAP_LINEAR. The mag
    // filter stays LINEAR.
    ASSERT_TRUE(gl::createTexture2D(mipmapped, 8, 8, GL_RGBA16F, GL_LINEAR, GL_CLAMP_TO_EDGE,
                                    nullptr, GL_RGBA, GL_UNSIGNED_BYTE, true));
    EXPECT_EQ(textureParameter(mipmapped.texture, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(textureParameter(mipmapped.texture, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    glDeleteTextures(1, &mipmapped.texture);
}

TEST_F(Targets, TwoAttachmentTargetIsZeroedAndTakesBothOutputs) {
    gl::ShaderProgram program;
    buildOrFail(program, kTwoOutputFragment, "two_out");
    gl::TwoAttachmentTarget two;
    // Different formats show that each attachment gets its own. The test checks texture1's
    // recorded size, since texture0's is the one bindTarget uses.
    ASSERT_TRUE(two.ensure(6, 3, GL_RGBA32F, GL_RGBA16F, GL_NEAREST, GL_CLAMP_TO_EDGE));
    ASSERT_NE(two.framebuffer, 0u);
    EXPECT_NE(two.texture0.texture, two.texture1.texture);
    EXPECT_EQ(two.texture1.width, 6);
    EXPECT_EQ(two.texture1.height, 3);
    EXPECT_EQ(two.texture0.internalFormat, static_cast<GLenum>(GL_RGBA32F));
    EXPECT_EQ(two.texture1.internalFormat, static_cast<GLenum>(GL_RGBA16F));
    expectFilled(two.texture0.texture, 6, 3, {0, 0, 0, 0}, "new texture0");
    expectFilled(two.texture1.texture, 6, 3, {0, 0, 0, 0}, "new texture1");

    program.use();
    program.setVec4("uFirst", 1, 2, 3, 4);
    program.setVec4("uSecond", 5, 6, 7, 8);
    // The two-attachment pass is bound and drawn in two steps here, while single targets go
    // through drawInto.
    gl::bindTarget(two);
    gl::drawFullscreen(state);
    expectFilled(two.texture0.texture, 6, 3, {1, 2, 3, 4}, "output 0");
    expectFilled(two.texture1.texture, 6, 3, {5, 6, 7, 8}, "output 1");

    const GLuint framebuffer = two.framebuffer;
    // Filter and wrap changes alone return false: the framebuffer stays, and texture1 keeps
    // NEAREST.
    EXPECT_FALSE(two.ensure(6, 3, GL_RGBA32F, GL_RGBA16F, GL_LINEAR, GL_REPEAT));
    EXPECT_EQ(two.framebuffer, framebuffer);
    EXPECT_EQ(textureParameter(two.texture1.texture, GL_TEXTURE_MIN_FILTER), GL_NEAREST);

    // A change of either format recreates both, cleared to zero.
    EXPECT_TRUE(two.ensure(6, 3, GL_RGBA32F, GL_RGBA32F, GL_NEAREST, GL_CLAMP_TO_EDGE));
    expectFilled(two.texture0.texture, 6, 3, {0, 0, 0, 0}, "recreated texture0");
    expectFilled(two.texture1.texture, 6, 3, {0, 0, 0, 0}, "recreated texture1");
    // Drawing makes both attachments non-zero before the resize, so zeros after it show the
    // resized pair was cleared.
    gl::bindTarget(two);
    gl::drawFullscreen(state);
    EXPECT_TRUE(two.ensure(6, 4, GL_RGBA32F, GL_RGBA32F, GL_NEAREST, GL_CLAMP_TO_EDGE));
    expectFilled(two.texture0.texture, 6, 4, {0, 0, 0, 0}, "resized texture0");
    expectFilled(two.texture1.texture, 6, 4, {0, 0, 0, 0}, "resized texture1");

    two.release();
    expectEmpty(two);
    two.release();
    expectEmpty(two);
    program.release();
}

TEST_F(Targets, HostBindingsSurviveEveryEnsure) {
    // The host's own framebuffer and textures, bound as a host would leave them.
    gl::RenderTarget hostDraw, hostRead;
    ASSERT_TRUE(hostDraw.ensure(4, 4, GL_RGBA8, GL_LINEAR, GL_CLAMP_TO_EDGE));
    ASSERT_TRUE(hostRead.ensure(4, 4, GL_RGBA8, GL_LINEAR, GL_CLAMP_TO_EDGE));
    gl::TextureRecord unit0Texture, unit5Texture;
    ASSERT_TRUE(gl::createTexture2D(unit0Texture, 2, 2, GL_RGBA8, GL_LINEAR, GL_CLAMP_TO_EDGE,
                                    nullptr, GL_RGBA, GL_UNSIGNED_BYTE, false));
    ASSERT_TRUE(gl::createTexture2D(unit5Texture, 2, 2, GL_RGBA8, GL_LINEAR, GL_CLAMP_TO_EDGE,
                                    nullptr, GL_RGBA, GL_UNSIGNED_BYTE, false));
    // Host state spans two texture units, with unit 5 left active, separate draw and read
    // framebuffers, and an unpack alignment of 2. Any of these could be disturbed by creating
    // textures or framebuffers.
    glApi.glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, unit0Texture.texture);
    glApi.glActiveTexture(GL_TEXTURE0 + 5);
    glBindTexture(GL_TEXTURE_2D, unit5Texture.texture);
    glApi.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, hostDraw.framebuffer);
    glApi.glBindFramebuffer(GL_READ_FRAMEBUFFER, hostRead.framebuffer);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);

    // Checks unit 0's binding by switching to it, then makes unit 5 active again so every check
    // starts from the same host state.
    auto expectHostState = [&](const char* after) {
        EXPECT_EQ(getInt(GL_DRAW_FRAMEBUFFER_BINDING), static_cast<GLint>(hostDraw.framebuffer))
            << after;
        EXPECT_EQ(getInt(GL_READ_FRAMEBUFFER_BINDING), static_cast<GLint>(hostRead.framebuffer))
            << after;
        EXPECT_EQ(getInt(GL_ACTIVE_TEXTURE), static_cast<GLint>(GL_TEXTURE0 + 5)) << after;
        EXPECT_EQ(getInt(GL_TEXTURE_BINDING_2D), static_cast<GLint>(unit5Texture.texture)) << after;
        EXPECT_EQ(getInt(GL_UNPACK_ALIGNMENT), 2) << after;
        glApi.glActiveTexture(GL_TEXTURE0);
        EXPECT_EQ(getInt(GL_TEXTURE_BINDING_2D), static_cast<GLint>(unit0Texture.texture)) << after;
        glApi.glActiveTexture(GL_TEXTURE0 + 5);
    };

    gl::RenderTarget target;
    gl::TwoAttachmentTarget two;
    const int tooWide = getInt(kMaxTextureSize) + 1;
    target.ensure(8, 8, GL_RGBA16F, GL_LINEAR, GL_CLAMP_TO_EDGE);
    expectHostState("create");
    target.ensure(8, 8, GL_RGBA16F, GL_LINEAR, GL_CLAMP_TO_EDGE);
    expectHostState("unchanged ensure");
    target.ensure(16, 8, GL_RGBA32F, GL_LINEAR, GL_CLAMP_TO_EDGE);
    expectHostState("recreate");
    // Errors from the failed upload are drained so they do not carry into the next ensure, which
    // must leave the host state alone too.
    target.ensure(tooWide, 1, GL_RGBA32F, GL_LINEAR, GL_CLAMP_TO_EDGE);
    gltest::drainErrors();
    expectHostState("failed upload");
    target.ensure(8, 8, kCompressedRed, GL_LINEAR, GL_CLAMP_TO_EDGE);
    gltest::drainErrors();
    expectHostState("incomplete framebuffer");
    two.ensure(8, 8, GL_RGBA16F, GL_RG16F, GL_LINEAR, GL_CLAMP_TO_EDGE);
    expectHostState("two-attachment create");
    two.ensure(8, 8, GL_RGBA16F, kCompressedRed, GL_LINEAR, GL_CLAMP_TO_EDGE);
    gltest::drainErrors();
    expectHostState("two-attachment incomplete");
    // A size of zero fails before any GL object is made. Host state must still be intact.
    two.ensure(0, 8, GL_RGBA16F, GL_RG16F, GL_LINEAR, GL_CLAMP_TO_EDGE);
    expectHostState("two-attachment size 0");

    // Puts GL back to its default bindings and alignment before the objects are deleted, so later
    // tests start from defaults.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glApi.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glApi.glActiveTexture(GL_TEXTURE0 + 5);
    glBindTexture(GL_TEXTURE_2D, 0);
    glApi.glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &unit0Texture.texture);
    glDeleteTextures(1, &unit5Texture.texture);
    target.release();
    two.release();
    hostDraw.release();
    hostRead.release();
}

TEST_F(Targets, DoubleTargetPingPongs) {
    gl::DoubleTarget pair;
    // current indexes the read target, and write is the other one. A new pair reads targets[0].
    EXPECT_EQ(pair.current, 0);
    for (gl::RenderTarget& t : pair.targets)
        ASSERT_TRUE(t.ensure(4, 4, GL_RGBA32F, GL_NEAREST, GL_CLAMP_TO_EDGE));
    EXPECT_EQ(&pair.read(), &pair.targets[0]);
    EXPECT_EQ(&pair.write(), &pair.targets[1]);

    // Filling the write target and swapping makes that contents readable, while the new write
    // target still holds its zeros.
    fill(pair.write(), {1, 1, 1, 1});
    pair.swap();
    EXPECT_EQ(pair.current, 1);
    EXPECT_EQ(&pair.read(), &pair.targets[1]);
    EXPECT_EQ(&pair.write(), &pair.targets[0]);
    expectFilled(pair.read().texture, 4, 4, {1, 1, 1, 1}, "read after the swap");
    expectFilled(pair.write().texture, 4, 4, {0, 0, 0, 0}, "write after the swap");
    pair.swap();
    EXPECT_EQ(pair.current, 0);
    // The const overload of read must pick the same target.
    const gl::DoubleTarget& constPair = pair;
    EXPECT_EQ(&constPair.read(), &pair.targets[0]);

    // release resets current to 0 even when the pair was swapped to 1, and a second release leaves
    // that unchanged.
    pair.swap();
    pair.release();
    EXPECT_EQ(pair.current, 0);
    expectEmpty(pair.targets[0]);
    expectEmpty(pair.targets[1]);
    pair.release();
    EXPECT_EQ(pair.current, 0);
}

// Same fixture as Targets, with fill available, to group the full-screen pass tests.
class FullscreenPass : public Targets {};

TEST_F(FullscreenPass, BindTargetSetsFramebufferAndViewport) {
    gl::RenderTarget target;
    ASSERT_TRUE(target.ensure(10, 6, GL_RGBA16F, GL_LINEAR, GL_CLAMP_TO_EDGE));
    gl::TwoAttachmentTarget two;
    ASSERT_TRUE(two.ensure(12, 7, GL_RGBA16F, GL_RGBA16F, GL_LINEAR, GL_CLAMP_TO_EDGE));
    // texture1's recorded size does not matter, texture0's does.
    two.texture1.width = 99;
    two.texture1.height = 98;

    // Preset to -1 so that values a query left unwritten would show up as wrong.
    auto viewport = [] {
        GLint v[4] = {-1, -1, -1, -1};
        glGetIntegerv(GL_VIEWPORT, v);
        return std::vector<GLint>(v, v + 4);
    };
    gl::bindTarget(target);
    EXPECT_EQ(getInt(GL_FRAMEBUFFER_BINDING), static_cast<GLint>(target.framebuffer));
    EXPECT_EQ(viewport(), (std::vector<GLint>{0, 0, 10, 6}));
    gl::bindTarget(two);
    EXPECT_EQ(getInt(GL_FRAMEBUFFER_BINDING), static_cast<GLint>(two.framebuffer));
    EXPECT_EQ(viewport(), (std::vector<GLint>{0, 0, 12, 7}));
    // An empty target binds framebuffer 0 with an empty viewport.
    gl::RenderTarget empty;
    // An empty target binds the default framebuffer, with a zero-sized viewport from its zero
    // width and height.
    gl::bindTarget(empty);
    EXPECT_EQ(getInt(GL_FRAMEBUFFER_BINDING), 0);
    EXPECT_EQ(viewport(), (std::vector<GLint>{0, 0, 0, 0}));
    // texture1's recorded size is put back to match texture0 before the release.
    two.texture1.width = two.texture0.width;
    two.texture1.height = two.texture0.height;
    two.release();
    target.release();
}

TEST_F(FullscreenPass, DrawIntoFillsEveryTexelOfTheTarget) {
    // Drawing small first means a viewport that drawInto did not reset would cover only 5x3 of
    // large's 37x21 texels.
    gl::RenderTarget small, large;
    ASSERT_TRUE(small.ensure(5, 3, GL_RGBA32F, GL_NEAREST, GL_CLAMP_TO_EDGE));
    ASSERT_TRUE(large.ensure(37, 21, GL_RGBA32F, GL_NEAREST, GL_CLAMP_TO_EDGE));
    // Small first: a viewport left over from it would leave most of large unfilled.
    fill(small, {-1.0f, 2.0f, 3.5f, 0.5f});
    fill(large, {0.25f, 0.5f, 0.75f, 1.0f});
    // After both passes, the fixture's vertex array is the one bound.
    EXPECT_EQ(getInt(GL_VERTEX_ARRAY_BINDING), static_cast<GLint>(state.vertexArray));
    expectFilled(large.texture, 37, 21, {0.25f, 0.5f, 0.75f, 1.0f}, "large");
    expectFilled(small.texture, 5, 3, {-1.0f, 2.0f, 3.5f, 0.5f}, "small");
    small.release();
    large.release();
}

}  // namespace
