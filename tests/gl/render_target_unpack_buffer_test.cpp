// A host may leave its own pixel-unpack buffer bound when it calls the
// plugin. Texture creation must neither read from it nor fail for it, and
// must leave it bound for the host.
#include <cstdint>
#include <vector>

#include "gl_fixture.h"

namespace {

using gltest::getInt;

class HostUnpackBuffer : public gltest::ToolkitTest {
protected:
    void SetUp() override {
        gltest::ToolkitTest::SetUp();
        // Smaller than any target below, and full of bytes that are not zero.
        std::vector<std::uint8_t> bytes(64, 0x5A);
        glApi.glGenBuffers(1, &buffer);
        glApi.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
        glApi.glBufferData(GL_PIXEL_UNPACK_BUFFER, static_cast<GLsizeiptr>(bytes.size()), bytes.data(),
                           GL_STATIC_DRAW);
    }
    void TearDown() override {
        glApi.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        glApi.glDeleteBuffers(1, &buffer);
        gltest::ToolkitTest::TearDown();
    }
    GLuint buffer = 0;
};

TEST_F(HostUnpackBuffer, TargetsAreCreatedClearedAndTheBufferStaysBound) {
    gl::RenderTarget target;
    gl::TwoAttachmentTarget two;
    EXPECT_TRUE(target.ensure(16, 8, GL_RGBA16F, GL_LINEAR, GL_CLAMP_TO_EDGE));
    EXPECT_TRUE(two.ensure(8, 8, GL_RGBA32F, GL_RG16F, GL_NEAREST, GL_CLAMP_TO_EDGE));
    EXPECT_EQ(getInt(GL_PIXEL_UNPACK_BUFFER_BINDING), static_cast<GLint>(buffer));
    EXPECT_EQ(gltest::drainErrors(), static_cast<GLenum>(GL_NO_ERROR));
    ASSERT_NE(target.framebuffer, 0u);
    ASSERT_NE(two.framebuffer, 0u);

    // readTexture reads through the pack path; the unpack buffer does not matter to it.
    for (float v : testsupport::readTexture(target.texture, 16, 8)) ASSERT_EQ(v, 0.0f);
    for (float v : testsupport::readTexture(two.texture0.texture, 8, 8)) ASSERT_EQ(v, 0.0f);
    target.release();
    two.release();
}

TEST_F(HostUnpackBuffer, GivenPixelsAreUploadedFromMemoryNotFromTheBuffer) {
    const std::uint8_t pixels[4] = {10, 20, 30, 40};
    gl::TextureRecord record;
    ASSERT_TRUE(gl::createTexture2D(record, 2, 2, GL_R8, GL_NEAREST, GL_CLAMP_TO_EDGE, pixels, GL_RED,
                                    GL_UNSIGNED_BYTE, false));
    EXPECT_EQ(getInt(GL_PIXEL_UNPACK_BUFFER_BINDING), static_cast<GLint>(buffer));
    const std::vector<float> texels = testsupport::readTexture(record.texture, 2, 2);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(texels[static_cast<std::size_t>(i) * 4], pixels[i] / 255.0f, 1e-6f) << i;
    glDeleteTextures(1, &record.texture);
}

}  // namespace
