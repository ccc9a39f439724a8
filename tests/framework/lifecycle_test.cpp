// GL start and stop of fx::FxPlugin, directly and through the kit.
#include <new>

#include "ffgl/ffgl_plugin.h"
#include "frame_fixture.h"
#include "gl/gl_api.h"

namespace {

using frametest::RecordingEffect;

// Adds nothing to testsupport::GlTest, so each test here runs in whatever context that fixture
// provides, and builds its own effect.
class Lifecycle : public testsupport::GlTest {};

GLboolean isVertexArray(GLuint name) {
    using Fn = GLboolean(CD_GLAPIENTRY*)(GLuint);
    // Looked up once through gl::getGlProc on the first call and reused from the function-local
    // static after that.
    static const auto fn = reinterpret_cast<Fn>(gl::getGlProc("glIsVertexArray"));
    return fn(name);
}

TEST_F(Lifecycle, StartAndStop) {
    RecordingEffect effect;
    ASSERT_EQ(effect.startGL(ffgl::FFGLViewportStruct{1, 2, 64, 32}), 0);
    EXPECT_TRUE(effect.glReady);
    EXPECT_TRUE(effect.resourcesReady);
    EXPECT_EQ(effect.initCalls, 1);
    EXPECT_EQ(effect.releaseCalls, 0);
    // The name is copied out before stopping, because stopGL zeroes drawState.vertexArray and the
    // deletion can then only be checked through this copy.
    const GLuint vertexArray = effect.drawState.vertexArray;
    ASSERT_NE(vertexArray, 0u);
    glApi.glBindVertexArray(vertexArray);  // a name becomes an object when bound
    glApi.glBindVertexArray(0);
    EXPECT_EQ(isVertexArray(vertexArray), GL_TRUE);
    // The viewport is taken straight from the startGL argument {1, 2, 64, 32}: x 1, y 2, width 64,
    // height 32.
    EXPECT_EQ(effect.viewport.x, 1u);
    EXPECT_EQ(effect.viewport.y, 2u);
    EXPECT_EQ(effect.viewport.width, 64u);
    EXPECT_EQ(effect.viewport.height, 32u);

    // Stopping returns 0 and calls the release hook once. It zeroes the stored name, and the old
    // name stops being a vertex array object.
    EXPECT_EQ(effect.stopGL(), 0);
    EXPECT_EQ(effect.releaseCalls, 1);
    EXPECT_EQ(effect.drawState.vertexArray, 0u);
    EXPECT_EQ(isVertexArray(vertexArray), GL_FALSE);
    EXPECT_FALSE(effect.glReady);
    EXPECT_FALSE(effect.resourcesReady);
    EXPECT_EQ(effect.stopGL(), 0);  // a second stop calls no hook
    EXPECT_EQ(effect.releaseCalls, 1);
}

// The spy binds the vertex array during init so the name has become an object. Otherwise
// isVertexArray would be false even if the name were never deleted, and the later check would
// prove nothing.
TEST_F(Lifecycle, FailedInitReleasesOnceAndDeletesTheVertexArray) {
    GLuint vertexArrayDuringInit = 0;
    struct Spy : RecordingEffect {
        GLuint* seen;
        // With initResult false, the base initResources it delegates to reports failure, so
        // startGL answers -1.
        explicit Spy(GLuint* s) : seen(s) { initResult = false; }
        bool initResources() override {
            *seen = drawState.vertexArray;
            glApi.glBindVertexArray(drawState.vertexArray);
            glApi.glBindVertexArray(0);
            return RecordingEffect::initResources();
        }
    } spy(&vertexArrayDuringInit);

    // A failed init still calls the release hook exactly once, and the vertex array made before
    // init is deleted again.
    EXPECT_EQ(spy.startGL(ffgl::FFGLViewportStruct{0, 0, 64, 32}), -1);
    EXPECT_EQ(spy.initCalls, 1);
    EXPECT_EQ(spy.releaseCalls, 1);
    ASSERT_NE(vertexArrayDuringInit, 0u);
    EXPECT_EQ(isVertexArray(vertexArrayDuringInit), GL_FALSE);
    EXPECT_EQ(spy.drawState.vertexArray, 0u);
    EXPECT_FALSE(spy.glReady);
    EXPECT_FALSE(spy.resourcesReady);
    EXPECT_EQ(spy.viewport.width, 0u);  // not taken on failure

    EXPECT_EQ(spy.stopGL(), 0);  // what the kit does next: no hook again
    EXPECT_EQ(spy.releaseCalls, 1);
    EXPECT_EQ(spy.initCalls, 1);
}

TEST_F(Lifecycle, NoVertexArrayMeansNoHook) {
    const auto realGen = glApi.glGenVertexArrays;
    // The fake generator hands out name 0, so startGL gets no vertex array: it fails before either
    // hook runs.
    glApi.glGenVertexArrays = [](GLsizei n, GLuint* names) {
        for (GLsizei i = 0; i < n; ++i) names[i] = 0;
    };
    RecordingEffect effect;
    const int result = effect.startGL(ffgl::FFGLViewportStruct{0, 0, 64, 32});
    // The real function goes back right after startGL, so nothing else in this test or in later
    // tests calls the fake.
    glApi.glGenVertexArrays = realGen;
    EXPECT_EQ(result, -1);
    EXPECT_EQ(effect.initCalls, 0);
    EXPECT_EQ(effect.releaseCalls, 0);
    EXPECT_FALSE(effect.glReady);
    EXPECT_EQ(effect.stopGL(), 0);
    EXPECT_EQ(effect.releaseCalls, 0);
}

// ---- through the kit's code 18 / 19 ----

int kitReleaseCalls = 0;
// The kit builds KitEffect through an argument-free factory, so these globals steer it. Each case
// resets the counters before its dispatch.
int kitDestroyed = 0;
bool kitInitResult = true;
bool kitInitThrows = false;

class KitEffect : public RecordingEffect {
public:
    // initResult is read at construction, so kitInitResult must be set before the dispatch that
    // builds the instance.
    KitEffect() { initResult = kitInitResult; }
    ~KitEffect() override { ++kitDestroyed; }
    bool initResources() override {
        if (kitInitThrows) throw std::bad_alloc();
        return RecordingEffect::initResources();
    }
    // Counts without calling the base, because the kit deletes the instance and its own counters
    // cannot be read afterwards.
    void releaseResources() override { ++kitReleaseCalls; }
};

ffgl::CFFGLPlugin* createKitEffect() { return new KitEffect(); }

TEST_F(Lifecycle, KitInstantiationFailsCleanlyWhenInitFails) {
    ffgl::PluginRegistration registration;
    registration.factory = &createKitEffect;
    registration.uniqueId = "TEST";
    registration.name = "Lifecycle";
    ffgl::registerPlugin(registration);
    const ffgl::FFGLViewportStruct viewport{0, 0, 32, 16};

    kitInitResult = false;
    kitReleaseCalls = kitDestroyed = 0;
    // Instantiating with a failing init answers kFail, releases once and destroys the instance
    // once.
    EXPECT_EQ(ffgl::dispatch(ffgl::kInstantiateGL, ffgl::mixedPointer(&viewport), nullptr).UIntValue, ffgl::kFail);
    EXPECT_EQ(kitReleaseCalls, 1);
    EXPECT_EQ(kitDestroyed, 1);

    // An effect that throws while building: a fail answer, nothing left.
    kitInitResult = true;
    kitInitThrows = true;
    kitReleaseCalls = kitDestroyed = 0;
    EXPECT_EQ(ffgl::dispatch(ffgl::kInstantiateGL, ffgl::mixedPointer(&viewport), nullptr).UIntValue, ffgl::kFail);
    // Cleared straight away, so the next instantiation builds normally.
    kitInitThrows = false;
    EXPECT_EQ(kitDestroyed, 1);

    kitInitResult = true;
    kitReleaseCalls = kitDestroyed = 0;
    const ffgl::FFMixed made = ffgl::dispatch(ffgl::kInstantiateGL, ffgl::mixedPointer(&viewport), nullptr);
    ASSERT_NE(made.UIntValue, ffgl::kFail);
    ASSERT_NE(made.PointerValue, nullptr);
    // The cast holds because the registered factory only ever makes a KitEffect.
    auto* effect = static_cast<KitEffect*>(made.PointerValue);
    EXPECT_TRUE(effect->glReady);
    EXPECT_EQ(effect->viewport.width, 32u);
    EXPECT_EQ(ffgl::dispatch(ffgl::kDeinstantiateGL, ffgl::mixedPointer(nullptr), made.PointerValue).UIntValue,
              ffgl::kSuccess);
    EXPECT_EQ(kitReleaseCalls, 1);
    EXPECT_EQ(kitDestroyed, 1);
    // The pointer is no longer an instance: calls on it fail.
    EXPECT_EQ(ffgl::dispatch(ffgl::kDeinstantiateGL, ffgl::mixedPointer(nullptr), made.PointerValue).UIntValue,
              ffgl::kFail);
    EXPECT_EQ(kitDestroyed, 1);
    // Ends the kit's session after registration; the answer is not checked.
    ffgl::dispatch(ffgl::kDeinitialise, ffgl::mixedPointer(nullptr), nullptr);
}

}  // namespace
