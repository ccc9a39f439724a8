// The frame driver's clock, beat clock, frame validation and sizes.
#include <cmath>
#include <cstdlib>

#include "frame_fixture.h"

namespace {

using frametest::FrameTest;

constexpr double kSixtieth = 1.0 / 60.0;

TEST_F(FrameTest, FirstFrameWithoutFixedStep) {
    ASSERT_EQ(frameAt(100.0), 0);
    ASSERT_EQ(effect.frames.size(), 1u);
    const fx::FrameContext& f = last();
    // The float nearest to 1/60 is 0.0166666675f, so exact equality here checks that the driver
    // reports the sixtieth as a float step, while the time below is compared exactly with the
    // double sixtieth.
    EXPECT_EQ(f.deltaTime, 0.0166666675f);
    EXPECT_EQ(f.time, kSixtieth);
    EXPECT_EQ(f.frameIndex, 0u);
    EXPECT_FALSE(f.newBeat);
    EXPECT_FALSE(f.newBar);
    // At the default 120 bpm a sixtieth of a second is 120 * (1/60) / 60 = 1/30 beat, and with
    // four beats a bar the bar phase is 1/30 / 4 = 1/120.
    EXPECT_DOUBLE_EQ(f.beatPosition, 120.0 * kSixtieth / 60.0);
    EXPECT_EQ(f.bpm, 120.0f);
    EXPECT_FLOAT_EQ(f.barPhase, static_cast<float>(1.0 / 120.0));
}

// Each row is a clock reading and the step the driver must report: a repeated reading gives zero,
// a 3 s stall is capped at 0.1, and a reading earlier than the last falls back to a sixtieth. The
// last row measures 103.02 - 103.0 = 0.02, so the backward reading itself becomes the new last
// clock.
TEST_F(FrameTest, MeasuredStepsAreCappedAndGuarded) {
    struct Step {
        double clock;     // reading at this frame
        float deltaTime;  // expected step
    };
    const Step steps[] = {
        {100.0, 0.0166666675f},  // first frame
        {100.0, 0.0f},           // same reading: time stands still
        {100.05, 0.05f},
        {103.05, 0.1f},          // 3 s stall
        {103.0, 0.0166666675f},  // clock ran backwards
        {103.02, 0.02f},
    };
    // Effect time must be the running sum of the reported steps, capped and fallback steps
    // included, and the frame index counts every accepted frame, zero steps too.
    double expectedTime = 0.0;
    std::uint32_t index = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(::testing::Message() << "clock " << s.clock);
        ASSERT_EQ(frameAt(s.clock), 0);
        EXPECT_NEAR(last().deltaTime, s.deltaTime, 1e-6f);
        EXPECT_LE(last().deltaTime, 0.1f);
        expectedTime += static_cast<double>(last().deltaTime);
        EXPECT_NEAR(last().time, expectedTime, 1e-6);
        EXPECT_EQ(last().frameIndex, index++);
    }
    // Frame 3 is the 3 s stall; exact equality shows the cap yields 0.1f itself rather than a
    // value within the tolerance above.
    EXPECT_EQ(effect.frames[3].deltaTime, 0.1f);  // exactly 0.1 when capped
}

TEST_F(FrameTest, NotANumberClockGivesASixtieth) {
    ASSERT_EQ(frameAt(100.0), 0);
    // A NaN reading after a valid first frame is treated like a backward one: a sixtieth, and
    // effect time stays finite.
    ASSERT_EQ(frameAt(std::nan("")), 0);
    EXPECT_EQ(last().deltaTime, 0.0166666675f);
    EXPECT_TRUE(std::isfinite(last().time));
}

// Expected steps for clock readings 100 then 100.05: a positive value is used as a fixed step,
// capped at 0.1 ("0.5" gives 0.1). Zero, negative, unparsable and empty values leave the measured
// steps of 1/60 and 0.05. "2e-2" and "0.03 s" show that exponent form and trailing text after a
// leading number are accepted.
TEST_F(FrameTest, FixedStepFromTheEnvironment) {
    struct Case {
        const char* value;
        float first, second;  // steps with clock readings 100 and 100.05
    };
    const Case cases[] = {
        {"0.02", 0.02f, 0.02f},
        {"0.5", 0.1f, 0.1f},
        {"0", 0.0166666675f, 0.05f},
        {"-1", 0.0166666675f, 0.05f},
        {"fast", 0.0166666675f, 0.05f},
        {"", 0.0166666675f, 0.05f},
        {"2e-2", 0.02f, 0.02f},
        {"0.03 s", 0.03f, 0.03f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "FXZEV_FIXED_DT=\"" << c.value << "\"");
        // A fresh effect per case gives each value its own first frame. The variable is set after
        // startGL and still takes effect, so it is read when frames are drawn.
        frametest::RecordingEffect fresh;
        ASSERT_EQ(fresh.startGL(ffgl::FFGLViewportStruct{0, 0, 32, 16}), 0);
        setenv("FXZEV_FIXED_DT", c.value, 1);
        // Without this reset the step cached from the previous case would be used.
        fx::testing::resetFixedStepCache();
        ffgl::FFGLTextureStruct texture = input->record();
        ffgl::FFGLTextureStruct* inputs[1] = {&texture};
        ffgl::ProcessOpenGLStruct record{1, inputs, output->framebuffer()};
        frametest::fakeNow = 100.0;
        ASSERT_EQ(fresh.drawFrame(&record), 0);
        frametest::fakeNow = 100.05;
        ASSERT_EQ(fresh.drawFrame(&record), 0);
        ASSERT_EQ(fresh.frames.size(), 2u);
        EXPECT_NEAR(fresh.frames[0].deltaTime, c.first, 1e-6f);
        EXPECT_NEAR(fresh.frames[1].deltaTime, c.second, 1e-6f);
        fresh.stopGL();
    }
}

// The step is read once, at the first frame, and cached: setting 0.05 afterwards changes nothing,
// and neither the 7 s jump nor the repeated reading alters the step. So time is 3 * 0.02 = 0.06.
TEST_F(FrameTest, FixedStepIsReadOnceAndIgnoresTheClock) {
    setenv("FXZEV_FIXED_DT", "0.02", 1);
    fx::testing::resetFixedStepCache();
    ASSERT_EQ(frameAt(100.0), 0);
    setenv("FXZEV_FIXED_DT", "0.05", 1);  // too late: read at the first frame
    ASSERT_EQ(frameAt(107.0), 0);
    ASSERT_EQ(frameAt(107.0), 0);
    for (const fx::FrameContext& f : effect.frames) EXPECT_FLOAT_EQ(f.deltaTime, 0.02f);
    EXPECT_NEAR(last().time, 0.06, 1e-12);
    // Other instances of the process share the cached step.
    frametest::RecordingEffect other;
    ASSERT_EQ(other.startGL(ffgl::FFGLViewportStruct{0, 0, 32, 16}), 0);
    ffgl::FFGLTextureStruct texture = input->record();
    ffgl::FFGLTextureStruct* inputs[1] = {&texture};
    ffgl::ProcessOpenGLStruct record{1, inputs, output->framebuffer()};
    ASSERT_EQ(other.drawFrame(&record), 0);
    EXPECT_FLOAT_EQ(other.frames.back().deltaTime, 0.02f);
    other.stopGL();
}

// Every invalid frame must return -1 and leave the frame count, effect time, last clock reading
// and previous beat as the one valid frame left them.
TEST_F(FrameTest, RejectedFramesChangeNothing) {
    ASSERT_EQ(frameAt(100.0), 0);
    const auto good = input->record();
    struct Case {
        const char* what;
        ffgl::FFGLTextureStruct texture;
    };
    const Case cases[] = {
        {"texture 0", {good.Width, good.Height, good.HardwareWidth, good.HardwareHeight, 0}},
        {"width 0", {0, good.Height, good.HardwareWidth, good.HardwareHeight, good.Handle}},
        {"height 0", {good.Width, 0, good.HardwareWidth, good.HardwareHeight, good.Handle}},
    };
    const double timeBefore = effect.effectTime;
    const double clockBefore = effect.lastClock;
    // The clock is advanced so that any frame wrongly accepted would show a 0.05 s step in effect
    // time.
    frametest::fakeNow = 100.05;
    for (const Case& c : cases) EXPECT_EQ(draw(c.texture), -1) << c.what;

    ffgl::FFGLTextureStruct texture = good;
    ffgl::FFGLTextureStruct* inputs[1] = {&texture};
    ffgl::FFGLTextureStruct* noInput[1] = {nullptr};
    const ffgl::ProcessOpenGLStruct records[] = {
        {0, inputs, output->framebuffer()},   // no inputs counted
        {1, nullptr, output->framebuffer()},  // no inputs array
        {1, noInput, output->framebuffer()},  // no first input
    };
    for (const auto& r : records) EXPECT_EQ(effect.drawFrame(&r), -1);
    EXPECT_EQ(effect.drawFrame(nullptr), -1);

    EXPECT_EQ(effect.frames.size(), 1u);
    EXPECT_EQ(effect.frameCounter, 1u);
    EXPECT_EQ(effect.effectTime, timeBefore);
    EXPECT_EQ(effect.lastClock, clockBefore);
    // The previous beat still equals the beat position of the only accepted frame.
    EXPECT_EQ(effect.previousBeat, effect.frames[0].beatPosition);

    // A stopped instance rejects a valid frame too.
    effect.stopGL();
    EXPECT_EQ(draw(good), -1);
    EXPECT_EQ(effect.frameCounter, 1u);
    ASSERT_EQ(effect.startGL(ffgl::FFGLViewportStruct{0, 0, 32, 16}), 0);
    // After stopGL and startGL the frame index continues at 1 and the step is 100.05 - 100 = 0.05.
    // The counter and the last reading therefore outlive a restart.
    ASSERT_EQ(frameAt(100.05), 0);
    EXPECT_EQ(last().frameIndex, 1u);  // the clock survived stop and start
    EXPECT_NEAR(last().deltaTime, 0.05f, 1e-6f);
}

// maxU and maxV are the picture size over the hardware size: 1280 / 2048 = 0.625 and 720 / 1024 =
// 0.703125, with 1 when the hardware size is zero. The output size comes from the viewport, and a
// zero viewport dimension is taken from the input instead (50 x 12). The viewport origin plays no
// part.
TEST_F(FrameTest, SizesFromInputAndViewport) {
    struct Case {
        const char* what;
        ffgl::FFGLViewportStruct viewport;
        std::uint32_t width, height, hardwareWidth, hardwareHeight;
        float maxU, maxV;
        std::uint32_t outputWidth, outputHeight;
    };
    const Case cases[] = {
        {"picture in a larger texture", {0, 0, 40, 20}, 1280, 720, 2048, 1024, 0.625f, 0.703125f, 40, 20},
        {"no hardware size", {0, 0, 40, 20}, 32, 16, 0, 0, 1.0f, 1.0f, 40, 20},
        {"no viewport size", {0, 0, 0, 0}, 24, 12, 32, 16, 0.75f, 0.75f, 24, 12},
        {"viewport width only", {5, 6, 50, 0}, 24, 12, 24, 12, 1.0f, 1.0f, 50, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        frametest::RecordingEffect fresh;
        ASSERT_EQ(fresh.startGL(c.viewport), 0);
        ffgl::FFGLTextureStruct texture{c.width, c.height, c.hardwareWidth, c.hardwareHeight,
                                        input->texture()};
        ffgl::FFGLTextureStruct* inputs[1] = {&texture};
        ffgl::ProcessOpenGLStruct record{1, inputs, output->framebuffer()};
        ASSERT_EQ(fresh.drawFrame(&record), 0);
        const fx::FrameContext& f = fresh.frames.back();
        EXPECT_EQ(f.inputTexture, input->texture());
        EXPECT_EQ(f.maxU, c.maxU);
        EXPECT_EQ(f.maxV, c.maxV);
        EXPECT_EQ(f.inputWidth, c.width);
        EXPECT_EQ(f.inputHeight, c.height);
        EXPECT_EQ(f.outputWidth, c.outputWidth);
        EXPECT_EQ(f.outputHeight, c.outputHeight);
        fresh.stopGL();
    }
    // A resize from the host changes the output size of later frames.
    effect.resize(ffgl::FFGLViewportStruct{0, 0, 64, 48});
    ASSERT_EQ(frameAt(100.0), 0);
    EXPECT_EQ(last().outputWidth, 64u);
    EXPECT_EQ(last().outputHeight, 48u);
}

TEST_F(FrameTest, FreeRunningBeatsEveryHalfSecondAndBarsEveryTwo) {
    // At 120 bpm beat k falls at k/2 s of effect time. Clock steps of 0.07 s
    // never land on a beat exactly.
    double clock = 100.0;
    int beats = 0, bars = 0;
    for (int frame = 0; frame < 100; ++frame, clock += 0.07) {
        ASSERT_EQ(frameAt(clock), 0);
        const fx::FrameContext& f = last();
        // At 120 bpm the beat position is two beats per second of effect time.
        EXPECT_NEAR(f.beatPosition, 2.0 * f.time, 1e-9);
        if (frame > 0) {
            const double before = 2.0 * effect.frames[effect.frames.size() - 2].time;
            // A new beat is flagged when the integer part of the beat position changes between
            // frames. A new bar is flagged when that of position / 4, i.e. time / 2, changes.
            EXPECT_EQ(f.newBeat, std::floor(2.0 * f.time) != std::floor(before)) << "frame " << frame;
            EXPECT_EQ(f.newBar, std::floor(f.time / 2.0) != std::floor(before / 4.0)) << "frame " << frame;
        }
        EXPECT_GE(f.barPhase, 0.0f);
        EXPECT_LT(f.barPhase, 1.0f);
        beats += f.newBeat;
        bars += f.newBar;
    }
    // 1/60 + 6.93 is about 6.947 s, giving floor(13.89) = 13 beats and floor(3.47) = 3 bars. No
    // beat is counted on the first frame, whose position rounds down to 0.
    const double total = last().time;  // 1/60 + 99 * 0.07
    EXPECT_EQ(beats, static_cast<int>(std::floor(2.0 * total)));
    EXPECT_EQ(bars, static_cast<int>(std::floor(total / 2.0)));
}

TEST_F(FrameTest, FreeRunningFollowsTheTempo) {
    effect.setBeat(60.0f, 0.0f);
    ASSERT_EQ(frameAt(100.0), 0);
    ASSERT_EQ(frameAt(100.1), 0);
    // At 60 bpm the beat position equals seconds of effect time: 1/60 + 0.1.
    EXPECT_NEAR(last().beatPosition, (kSixtieth + 0.1) * 60.0 / 60.0, 1e-9);
    EXPECT_EQ(last().bpm, 60.0f);
}

struct BeatFrame {
    // position is the expected beat position and barCount is the expected value of the effect's
    // bar count after the frame.
    float phase;  // host bar phase sent before the frame (NAN: nothing sent)
    double position;
    bool newBeat, newBar;
    double barCount;
};

// Frames at 20 ms intervals, each after the host's bar phase (if any).
class BeatTest : public FrameTest {
protected:
    // Each frame the phase, when given, is sent at 120 bpm. The bar phase must always be the
    // fractional part of position / 4.
    void run(const std::vector<BeatFrame>& frames) {
        double clock = 100.0;
        for (std::size_t i = 0; i < frames.size(); ++i, clock += 0.02) {
            const BeatFrame& b = frames[i];
            SCOPED_TRACE(::testing::Message() << "frame " << i << " phase " << b.phase);
            if (!std::isnan(b.phase)) effect.setBeat(120.0f, b.phase);
            ASSERT_EQ(frameAt(clock), 0);
            const fx::FrameContext& f = last();
            EXPECT_NEAR(f.beatPosition, b.position, 1e-6);
            EXPECT_EQ(f.newBeat, b.newBeat);
            EXPECT_EQ(f.newBar, b.newBar);
            EXPECT_EQ(effect.barCount, b.barCount);
            EXPECT_NEAR(f.barPhase, b.position / 4.0 - std::floor(b.position / 4.0), 1e-6);
        }
    }
};

// The first frame's phase still yields the free-running 1/30. After that a changed phase sets the
// position to (barCount + phase) * 4, and a wrap from 0.75 to 0.05 counts a bar: 4 + 0.2 = 4.2.
// With no phase sent the position is held, not advanced.
TEST_F(BeatTest, HostBarPhasesDriveThePosition) {
    const double first = 120.0 * kSixtieth / 60.0;  // free-running 1/30
    run({
        {0.0f, first, false, false, 0},
        {0.25f, 1.0, true, false, 0},
        {0.5f, 2.0, true, false, 0},
        {0.75f, 3.0, true, false, 0},
        {0.05f, 4.2, true, true, 1},  // the host's bar wrapped
        {NAN, 4.2, false, false, 1},  // host went quiet: held
        {NAN, 4.2, false, false, 1},
    });
    EXPECT_TRUE(effect.beatSynced);
}

// Going from 0.6 back to 0.5 moves the position from 2.4 to 2.0 with no new beat, since the
// integer part stays 2. The drop from 0.5 to 0.2 changes the integer part (0.8), so it flags a
// beat, yet neither step counts a bar.
TEST_F(BeatTest, SmallStepBackMovesBackWithoutABar) {
    run({
        {0.5f, 120.0 * kSixtieth / 60.0, false, false, 0},  // first frame: free
        {0.6f, 2.4, true, false, 0},
        {0.5f, 2.0, false, false, 0},
        {0.2f, 0.8, true, false, 0},
    });
}

TEST_F(BeatTest, UnchangedPhaseStaysFreeRunning) {
    // A host that sends the same phase every frame never synchronises.
    double expected = 0.0;
    double clock = 100.0;
    for (int i = 0; i < 5; ++i, clock += 0.05) {
        effect.setBeat(120.0f, 0.0f);
        ASSERT_EQ(frameAt(clock), 0);
        // Free-running at 120 bpm: 1/30 on the first frame, then 2 * 0.05 = 0.1 beat a frame.
        expected += 120.0 * static_cast<double>(i == 0 ? kSixtieth : 0.05) / 60.0;
        EXPECT_NEAR(last().beatPosition, expected, 1e-9);
    }
    EXPECT_FALSE(effect.beatSynced);
}

}  // namespace
