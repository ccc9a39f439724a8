// The panel's plan from parameter descriptions, the tempo, and the command
// line: the parts of caldrift-live that need no window.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "tools/kit/panel_model.h"
#include "tools/live/live_options.h"
#include "tools/kit/tempo.h"

namespace {

// Gives a parameter with a group and options but no range, which is enough for choosing widgets,
// building sections and resetting. As above, each option's value is its index.
fxhost::ParameterInfo described(const std::string& name, std::uint32_t type, const std::string& group,
                                std::vector<std::string> options = {}) {
    fxhost::ParameterInfo p;
    p.name = name;
    p.type = type;
    p.group = group;
    for (std::size_t e = 0; e < options.size(); ++e) p.optionValues.push_back(static_cast<float>(e));
    p.options = std::move(options);
    return p;
}

TEST(PanelModel, EachParameterTypeGetsItsWidget) {
    using kit::WidgetKind;
    const struct {
        std::uint32_t type;
        bool withOptions;
        WidgetKind kind;
    } cases[] = {
        {ffgl::kTypeStandard, false, WidgetKind::Slider}, {ffgl::kTypeRed, false, WidgetKind::Slider},
        {ffgl::kTypeXPos, false, WidgetKind::Slider},     {200, false, WidgetKind::Slider},  // hue
        {ffgl::kTypeInteger, false, WidgetKind::WholeSlider},
        {ffgl::kTypeBoolean, false, WidgetKind::Checkbox}, {ffgl::kTypeOption, true, WidgetKind::Combo},
        {ffgl::kTypeOption, false, WidgetKind::NotShown},  // a list without elements cannot be chosen from
        {ffgl::kTypeEvent, false, WidgetKind::Button},     {ffgl::kTypeText, false, WidgetKind::TextField},
        {ffgl::kTypeFile, false, WidgetKind::TextField},   {ffgl::kTypeBuffer, false, WidgetKind::NotShown},
    };
    for (const auto& c : cases) {
        // Cases marked withOptions get the two options "A" and "B"; the others get none.
        const fxhost::ParameterInfo p =
            described("P", c.type, "", c.withOptions ? std::vector<std::string>{"A", "B"} : std::vector<std::string>{});
        EXPECT_EQ(kit::widgetFor(p), c.kind) << "type " << c.type;
    }
}

TEST(PanelModel, SectionsFollowTheGroupsInThePluginsOrder) {
    // Groups in the order they first appear, members in plugin order even
    // when a plugin interleaves them; no group gathers under "Parameters".
    const std::vector<fxhost::ParameterInfo> list = {
        described("a", ffgl::kTypeStandard, "Fire"),   described("b", ffgl::kTypeStandard, "Sparks & Glow"),
        described("c", ffgl::kTypeStandard, "Fire"),   described("d", ffgl::kTypeEvent, ""),
        described("e", ffgl::kTypeOption, "Output", {"x"}), described("f", ffgl::kTypeStandard, ""),
    };
    // Expected layout: Fire holds a and c (0, 2), Sparks & Glow holds b (1), Parameters holds d
    // and f (3, 5), and Output holds e (4). The ungrouped section comes third because d, at 3,
    // appears before e, at 4.
    const std::vector<kit::PanelSection> sections = kit::panelSections(list);
    ASSERT_EQ(sections.size(), 4u);
    EXPECT_EQ(sections[0].title, "Fire");
    EXPECT_EQ(sections[0].parameters, (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(sections[1].title, "Sparks & Glow");
    EXPECT_EQ(sections[2].title, "Parameters");
    EXPECT_EQ(sections[2].parameters, (std::vector<std::size_t>{3, 5}));
    EXPECT_EQ(sections[3].title, "Output");

    int first = 0, second = 0;
    // The positions come back through the two references. Only d is an event, so the first is 3
    // and the second is -1 when there is none.
    kit::eventKeys(list, first, second);
    EXPECT_EQ(first, 3);
    EXPECT_EQ(second, -1);
}

TEST(PanelModel, DisplayTextIsShownAsItIsEvenWithPercentSigns) {
    // Each % is doubled so that a printf-style formatter prints the display text as written.
    EXPECT_EQ(kit::sliderFormat("65%"), "65%%");
    EXPECT_EQ(kit::sliderFormat("%s%n"), "%%s%%n");
    EXPECT_EQ(kit::sliderFormat("0.65"), "0.65");
    fxhost::ParameterInfo p = described("Style", ffgl::kTypeOption, "", {"a", "b", "c"});
    // Rounds to the nearest option value: 2.0001 gives 2 and 0.9 gives 1.
    EXPECT_EQ(kit::nearestOption(p, 2.0001f), 2u);
    EXPECT_EQ(kit::nearestOption(p, 0.9f), 1u);
}

// The panel's values as a plugin would hold them after a person tuned them.
struct TunedValues : kit::PanelValues {
    // Keeps only the last value set at each position, so a key that is missing after a reset means
    // that position was never written.
    std::map<std::size_t, float> numbers;
    std::map<std::size_t, std::string> texts;
    void setNumber(std::size_t position, float value) override { numbers[position] = value; }
    void setText(std::size_t position, const std::string& text) override { texts[position] = text; }
};

TEST(PanelModel, ResetAllPutsEveryValueBackToItsDefaultAndLeavesEventsAlone) {
    std::vector<fxhost::ParameterInfo> list = {
        described("Threshold", ffgl::kTypeStandard, "Fire"),
        described("Style", ffgl::kTypeOption, "Fire", {"a", "b", "c"}),
        described("Burst", ffgl::kTypeEvent, ""),
        described("Label", ffgl::kTypeText, "Text"),
        described("Mirror", ffgl::kTypeBoolean, ""),
        described("Count", ffgl::kTypeInteger, ""),
    };
    // Indexed like list, so Threshold's default is 0.65 and Count's is 3.
    const float defaults[] = {0.65f, 2.0f, 0.0f, 0.0f, 1.0f, 3.0f};
    for (std::size_t i = 0; i < list.size(); ++i) list[i].defaultValue = defaults[i];
    list[3].defaultText = "hello";

    TunedValues values;
    values.numbers = {{0, 0.1f}, {1, 0.0f}, {4, 0.0f}, {5, 7.0f}};
    values.texts = {{3, "tuned"}};
    kit::resetAllParameters(list, values);
    // Keys 2 and 3 stay absent: the event Burst is not written, and the text Label goes through
    // setText with its defaultText instead of setNumber.
    EXPECT_EQ(values.numbers, (std::map<std::size_t, float>{{0, 0.65f}, {1, 2.0f}, {4, 1.0f}, {5, 3.0f}}));
    EXPECT_EQ(values.texts, (std::map<std::size_t, std::string>{{3, "hello"}}));

    // "R" beside one parameter puts back that one alone.
    values.numbers[0] = values.numbers[5] = 0.2f;
    // Only position 5 goes back to 3. Position 0 keeps its 0.2, and the rest stay at their earlier
    // defaults.
    kit::resetParameter(list, 5, values);
    EXPECT_EQ(values.numbers, (std::map<std::size_t, float>{{0, 0.2f}, {1, 2.0f}, {4, 1.0f}, {5, 3.0f}}));
}

TEST(Tempo, TapsSetTheTempoAndTheBarPhaseFollowsIt) {
    kit::Tempo tempo;
    // The bar phase is the beat count modulo four, divided by four: two beats give 0.5.
    tempo.advance(1.0);  // two beats at 120 BPM
    EXPECT_NEAR(tempo.barPhase(), 0.5, 1e-9);
    for (double t : {10.0, 10.4, 10.8, 11.2}) tempo.tap(t);  // 0.4 s apart
    // Four taps give three intervals of 0.4 s, so 60 / 0.4 = 150 BPM.
    EXPECT_NEAR(tempo.bpm(), 150.0, 1e-9);
    EXPECT_NEAR(tempo.beats(), 2.0, 1e-9);  // each tap lands on a whole beat
    // At 150 BPM, 1.2 s is three beats, so 2 becomes 5 and the phase is (5 mod 4) / 4 = 0.25.
    tempo.advance(0.4 * 3);                 // three more beats: the bar turns over
    EXPECT_NEAR(tempo.barPhase(), 0.25, 1e-9);
    // A pause of more than two seconds starts a new count, and one tap
    // alone changes nothing.
    tempo.tap(20.0);
    EXPECT_NEAR(tempo.bpm(), 150.0, 1e-9);
    tempo.tap(21.0);
    // The 8.8 s gap before the tap at 20 started a new count, so 20 to 21 is one 1 s interval: 60
    // BPM.
    EXPECT_NEAR(tempo.bpm(), 60.0, 1e-9);
    tempo.setBpm(1000.0);
    // Requests above the limit are clamped to kMaximumBpm.
    EXPECT_EQ(tempo.bpm(), kit::Tempo::kMaximumBpm);
}

// A tap lands the beat on the nearest whole beat: a tap late in a beat
// belongs to the next one, so bar-synced pulses stay on the beat tapped.
TEST(Tempo, ATapSnapsToTheNearestWholeBeatInEitherHalfOfABeat) {
    const struct {
        double beatsBefore;  // at 120 BPM, two beats a second
        double beatsAfter;
        double barPhase;
    } cases[] = {
        {2.3, 2.0, 0.5}, {2.7, 3.0, 0.75}, {3.6, 4.0, 0.0}, {4.2, 4.0, 0.0}, {0.45, 0.0, 0.0}, {6.9, 7.0, 0.75},
    };
    for (const auto& c : cases) {
        kit::Tempo tempo;
        // At the default 120 BPM two beats pass each second, so the beat count is halved to get
        // seconds.
        tempo.advance(c.beatsBefore / 2.0);
        tempo.tap(50.0);  // one tap alone keeps the tempo and moves only the beat
        EXPECT_NEAR(tempo.bpm(), 120.0, 1e-9) << c.beatsBefore;
        EXPECT_NEAR(tempo.beats(), c.beatsAfter, 1e-9) << c.beatsBefore;
        EXPECT_NEAR(tempo.barPhase(), c.barPhase, 1e-9) << c.beatsBefore;
    }
}

// The tempo is 60 × intervals / (last tap − first tap) over at most the last eight taps. Ten taps
// keep 2.3..5.9, which is seven intervals. A gap over two seconds drops the earlier taps, leaving
// 3.0, 3.5 and 4.2: two intervals over 1.2 s, so 100 BPM.
TEST(Tempo, UnevenTapsGiveTheMeanIntervalOfTheLastEightTaps) {
    const struct {
        const char* label;
        std::vector<double> taps;
        double bpm;
    } cases[] = {
        {"four taps, the last one early", {0.0, 0.5, 1.0, 1.4}, 60.0 * 3 / 1.4},             // 128.6
        {"five taps, long and short", {0.0, 0.4, 1.0, 1.3, 1.9}, 60.0 * 4 / 1.9},              // 126.3
        {"ten taps: the first two fall out of the window",
         {0.0, 1.9, 2.3, 2.9, 3.3, 3.9, 4.3, 4.9, 5.3, 5.9}, 60.0 * 7 / (5.9 - 2.3)},          // 116.7
        {"a pause of 2.5 s starts a new count", {0.0, 0.5, 3.0, 3.5, 4.2}, 60.0 * 2 / 1.2},  // 100
    };
    for (const auto& c : cases) {
        kit::Tempo tempo;
        // Only the differences between taps set the expected tempo, so the common 100 s offset
        // does not change it.
        for (double t : c.taps) tempo.tap(100.0 + t);
        EXPECT_NEAR(tempo.bpm(), c.bpm, 1e-6) << c.label;
    }
}

TEST(LiveOptions, ScriptedActionsAreReadOrRefusedWithTheReason) {
    using K = live::Action::Kind;
    const struct {
        const char* text;
        K kind;
        long frame;
        const char* name;
        const char* value;
    } good[] = {
        {"3:set:Style=Blue Gas", K::Set, 3, "Style", "Blue Gas"},
        {"0:set:Note=a=b", K::Set, 0, "Note", "a=b"},
        {"12:press:Clear Fire", K::Press, 12, "Clear Fire", ""},
        {"5:key:space", K::Key, 5, "space", ""},
        {"1:load:/tmp/a:b.json", K::Load, 1, "/tmp/a:b.json", ""},
        {"2:record:take.mov", K::Record, 2, "take.mov", ""},
        {"9:stop", K::Stop, 9, "", ""},
        {"4:reset-all", K::ResetAll, 4, "", ""},
        {"4:bpm:128", K::Bpm, 4, "bpm", "128"},
    };
    for (const auto& g : good) {
        const live::Action a = live::parseAction(g.text);
        EXPECT_EQ(a.kind, g.kind) << g.text;
        EXPECT_EQ(a.frame, g.frame) << g.text;
        // For Bpm the name is not compared; only the kind, the frame and the value "128" are.
        if (g.kind != K::Bpm) {
            EXPECT_EQ(a.name, g.name) << g.text;
        }
        EXPECT_EQ(a.value, g.value) << g.text;
    }
    const struct {
        const char* text;
        const char* reason;
    } bad[] = {
        {"x:stop", "not FRAME:ACTION"},     {"-1:stop", "not FRAME:ACTION"}, {"3", "not FRAME:ACTION"},
        {"3:set:=1", "set needs NAME=VALUE"}, {"3:key:q", "the keys are"},   {"3:press", "press needs"},
        {"3:bpm:5", "from 20 to 300"},      {"3:dance", "unknown action"},   {"3:stop:now", "unknown action"},
    };
    for (const auto& b : bad) {
        // parseAction is expected to throw UsageError for each case. Reaching ADD_FAILURE means
        // the text was accepted, and the catch checks that the message contains the reason.
        try {
            live::parseAction(b.text);
            ADD_FAILURE() << "accepted " << b.text;
        } catch (const live::UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(b.reason), std::string::npos) << e.what();
        }
    }
}

TEST(LiveOptions, ScriptedOptionsNeedFramesAndActionsMustFallInsideThem) {
    // args is taken by value, so its buffers live until the parse returns. The program name is
    // static so its pointer stays valid across calls.
    auto parse = [](std::vector<std::string> args) {
        std::vector<char*> argv;
        static std::string program = "caldrift-live";
        argv.push_back(program.data());
        for (std::string& a : args) argv.push_back(a.data());
        return live::parseLiveOptions(static_cast<int>(argv.size()), argv.data());
    };
    // --screenshot is refused without --frames.
    EXPECT_THROW(parse({"--screenshot", "a.png"}), live::UsageError);
    // With five frames the last is frame 4, so an action at frame 5 falls outside and is refused.
    EXPECT_THROW(parse({"--frames", "5", "--at", "5:stop"}), live::UsageError);
    // A number after --fullscreen is taken as the monitor, and a word without a dash is the input.
    const live::LiveOptions o = parse({"clip.mp4", "--frames", "5", "--at", "4:stop", "--fullscreen", "2"});
    EXPECT_EQ(o.input, "clip.mp4");
    EXPECT_TRUE(o.fullscreen);
    EXPECT_EQ(o.monitor, 2);
    // A monitor number is optional: what follows may be the input.
    const live::LiveOptions p = parse({"--fullscreen", "/dev/video0"});
    EXPECT_EQ(p.monitor, 0);
    EXPECT_EQ(p.input, "/dev/video0");
}

}  // namespace
