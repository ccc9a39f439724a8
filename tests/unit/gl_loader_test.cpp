// The GL entry-point loader through its lookup seam: no GL context needed,
// the lookup answers made-up addresses. Also the kit's GL instantiation
// when the table cannot be loaded. Every test leaves the loader unloaded
// and the platform lookup in place.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ffgl/ffgl_plugin.h"
#include "framework/fx_plugin.h"
#include "gl/gl_api.h"

namespace {

std::vector<std::string> lookups;
const char* missingName = nullptr;
char fakeFunctions[gl::kGlApiEntryCount];
char fakeGl11Functions[gl::kGl11EntryCount];

// A distinct non-null address per name, null for the missing one.
void* fakeLookup(const char* name) {
    lookups.emplace_back(name);
    if (missingName && std::strcmp(name, missingName) == 0) return nullptr;
    for (int i = 0; i < gl::kGlApiEntryCount; ++i)
        if (std::strcmp(gl::glApiNames()[i], name) == 0) return &fakeFunctions[i];
    for (int i = 0; i < gl::kGl11EntryCount; ++i)
        if (std::strcmp(gl::gl11Names()[i], name) == 0) return &fakeGl11Functions[i];
    return nullptr;
}

class GlLoader : public ::testing::Test {
protected:
    void SetUp() override {
        gl::testing::resetLoader();
        lookups.clear();
        missingName = nullptr;
        gl::testing::setProcLookup(&fakeLookup);
    }
    void TearDown() override {
        gl::testing::setProcLookup(nullptr);
        gl::testing::useGlLibrary(nullptr);
        gl::testing::resetLoader();
    }
};

void* slot(const GlApi& api, int index) {
    // The table is 68 function pointers in lookup order.
    void* const* slots = reinterpret_cast<void* const*>(&api);
    return slots[index];
}

void* slot(const Gl11Api& api, int index) {
    return reinterpret_cast<void* const*>(&api)[index];
}

TEST_F(GlLoader, LoadsEveryNameInOrderOncePerProcess) {
    static_assert(sizeof(GlApi) == gl::kGlApiEntryCount * sizeof(void*), "68 pointers");
    EXPECT_EQ(gl::glApiLoadState(), -1);
    ASSERT_TRUE(gl::ensureGlApi());
    EXPECT_EQ(gl::glApiLoadState(), 0);
    ASSERT_EQ(lookups.size(), 68u);
    EXPECT_EQ(lookups.front(), "glActiveTexture");
    EXPECT_EQ(lookups[5], "glTexImage3D");
    EXPECT_EQ(lookups[31], "glBindFragDataLocation");
    EXPECT_EQ(lookups.back(), "glGetStringi");
    for (int i = 0; i < 68; ++i) {
        EXPECT_EQ(lookups[static_cast<std::size_t>(i)], gl::glApiNames()[i]);
        EXPECT_EQ(slot(glApi, i), &fakeFunctions[i]) << gl::glApiNames()[i];
    }
    EXPECT_EQ(reinterpret_cast<void*>(glApi.glUseProgram), fakeLookup("glUseProgram"));

    // A second instance of the process: no lookups at all.
    lookups.clear();
    EXPECT_TRUE(gl::ensureGlApi());
    EXPECT_TRUE(gl::loadGlApi());
    EXPECT_TRUE(lookups.empty());
}

TEST_F(GlLoader, OneMissingNameFailsEveryLoadForGood) {
    for (const char* name : {"glGetStringi", "glFenceSync", "glActiveTexture", "glBlitFramebuffer"}) {
        SCOPED_TRACE(name);
        gl::testing::resetLoader();
        lookups.clear();
        missingName = name;
        EXPECT_FALSE(gl::ensureGlApi());
        EXPECT_EQ(gl::glApiLoadState(), 1);
        EXPECT_EQ(lookups.size(), 68u);  // the lookups go on after the miss
        for (int i = 0; i < 68; ++i) {
            const bool isMissing = std::strcmp(gl::glApiNames()[i], name) == 0;
            EXPECT_EQ(slot(glApi, i) == nullptr, isMissing) << gl::glApiNames()[i];
        }
        // Nothing is retried, even when every name would now resolve.
        missingName = nullptr;
        lookups.clear();
        EXPECT_FALSE(gl::ensureGlApi());
        EXPECT_EQ(gl::glApiLoadState(), 1);
        EXPECT_TRUE(lookups.empty());
    }
}

// Where the library loader serves (macOS), the OpenGL 1.1 names follow the
// 68 and each of them is required as well. The path is never opened here:
// the made-up lookup answers first.
TEST_F(GlLoader, LibraryLoaderRequiresTheOpenGL11NamesToo) {
    gl::testing::useGlLibrary("/never/opened");
    ASSERT_TRUE(gl::ensureGlApi());
    ASSERT_EQ(lookups.size(), 81u);
    for (int i = 0; i < gl::kGl11EntryCount; ++i) {
        EXPECT_EQ(lookups[static_cast<std::size_t>(68 + i)], gl::gl11Names()[i]);
        EXPECT_EQ(slot(gl11Api, i), &fakeGl11Functions[i])
            << gl::gl11Names()[i];
    }
    EXPECT_EQ(lookups[68], "glBindTexture");
    EXPECT_EQ(lookups.back(), "glViewport");

    for (const char* name : {"glBindTexture", "glGetError", "glViewport"}) {
        SCOPED_TRACE(name);
        gl::testing::resetLoader();
        lookups.clear();
        missingName = name;
        EXPECT_FALSE(gl::ensureGlApi());
        EXPECT_EQ(gl::glApiLoadState(), 1);
        EXPECT_EQ(lookups.size(), 81u);
        missingName = nullptr;
        EXPECT_FALSE(gl::ensureGlApi());  // final for the process
        EXPECT_EQ(lookups.size(), 81u);
    }

    // The platform's own way on Linux: the 68 alone, Gl11Api untouched.
    gl::testing::useGlLibrary(nullptr);
    gl::testing::resetLoader();
    lookups.clear();
    ASSERT_TRUE(gl::ensureGlApi());
    EXPECT_EQ(lookups.size(), 68u);
    EXPECT_EQ(gl11Api.glViewport, nullptr);
}

TEST_F(GlLoader, PlatformLookupFindsRealFunctionsByName) {
    gl::testing::setProcLookup(nullptr);
    EXPECT_EQ(gl::getGlProc(nullptr), nullptr);
    for (int i = 0; i < gl::kGlApiEntryCount; ++i)
        EXPECT_NE(gl::getGlProc(gl::glApiNames()[i]), nullptr) << gl::glApiNames()[i];
}

// ---- the kit's GL instantiation when the table cannot be loaded ----

int constructed = 0;
int destroyed = 0;
int startCalls = 0;

class CountingEffect : public fx::FxPlugin {
public:
    CountingEffect() {
        ++constructed;
        addRangeParameter("Level", 0.5f, 0.0f, 1.0f);
        finishParameters();
    }
    ~CountingEffect() override { ++destroyed; }
    int startGL(const ffgl::FFGLViewportStruct& viewport) override {
        ++startCalls;
        return fx::FxPlugin::startGL(viewport);
    }
    bool initResources() override { return true; }
    void releaseResources() override {}
    void renderFrame(const fx::FrameContext&) override {}
};

ffgl::CFFGLPlugin* createCountingEffect() { return new CountingEffect(); }

TEST_F(GlLoader, KitFailsEveryGlInstantiationAfterAFailedLoad) {
    ffgl::PluginRegistration registration;
    registration.factory = &createCountingEffect;
    registration.uniqueId = "TEST";
    registration.name = "Loader Test";
    ffgl::registerPlugin(registration);

    missingName = "glFenceSync";
    ffgl::FFGLViewportStruct viewport{0, 0, 64, 32};
    ffgl::FFMixed input;
    input.PointerValue = &viewport;

    constructed = destroyed = startCalls = 0;
    EXPECT_EQ(ffgl::dispatch(ffgl::kInstantiateGL, input, nullptr).UIntValue, ffgl::kFail);
    EXPECT_EQ(gl::glApiLoadState(), 1);
    missingName = nullptr;
    EXPECT_EQ(ffgl::dispatch(ffgl::kInstantiateGL, input, nullptr).UIntValue, ffgl::kFail);
    EXPECT_EQ(constructed, 2);
    EXPECT_EQ(destroyed, 2);  // no instance is left behind
    EXPECT_EQ(startCalls, 0);  // GL start never runs without the table
    EXPECT_EQ(lookups.size(), 68u);  // one load attempt in the process

    // Parameter queries do not need GL and still work.
    ffgl::FFMixed zero;
    zero.PointerValue = nullptr;
    EXPECT_EQ(ffgl::dispatch(ffgl::kGetNumParameters, zero, nullptr).UIntValue, 1u);
    EXPECT_EQ(ffgl::dispatch(ffgl::kDeinitialise, zero, nullptr).UIntValue, ffgl::kSuccess);
}

}  // namespace
