// What OSC messages ask of the plugin, and the sound options of the command
// line: the parts of caldrift-live's remote control that need no network.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tools/live/live_options.h"
#include "tools/live/osc_address.h"

namespace {

using live::OscArgument;
using live::OscCommand;
using live::OscMessage;

// Builds a parameter with a range and, for an option list, one value per option equal to its index
// (0, 1, 2, …). The loop reads options.size() before the move, because after std::move the
// vector's contents are unspecified.
fxhost::ParameterInfo parameter(const std::string& name, std::uint32_t type, float min, float max,
                                std::vector<std::string> options = {}) {
    fxhost::ParameterInfo p;
    p.name = name;
    p.type = type;
    p.minimum = min;
    p.maximum = max;
    for (std::size_t e = 0; e < options.size(); ++e) p.optionValues.push_back(static_cast<float>(e));
    p.options = std::move(options);
    return p;
}

// Built once on first call and shared by every test. A parameter's index here is the position that
// interpretOsc reports, so Flame Height is 0, Style is 1, Burst is 2 and so on up to Sparks & Glow
// at 6.
const std::vector<fxhost::ParameterInfo>& parameters() {
    static const std::vector<fxhost::ParameterInfo> list = {
        parameter("Flame Height", ffgl::kTypeStandard, 0.2f, 3.0f),
        parameter("Style", ffgl::kTypeOption, 0, 2, {"Classic Fire", "Blue Gas", "50% Grey"}),
        parameter("Burst", ffgl::kTypeEvent, 0, 1),
        parameter("Label", ffgl::kTypeText, 0, 1),
        parameter("Mirror", ffgl::kTypeBoolean, 0, 1),
        parameter("Wind", ffgl::kTypeStandard, -1, 1),
        parameter("Sparks & Glow", ffgl::kTypeStandard, 0, 1),
    };
    return list;
}

// An argument carries its OSC type tag, a numeric value and a text, and only the field matching
// the tag is filled. number('i', 2) and number('h', 1) still store a double.
OscArgument number(char type, double v) { return {type, v, ""}; }
OscArgument text(const std::string& t) { return {'s', 0.0, t}; }

// Address matching ignores case, reads %20 and %26 as escapes, and treats an underscore as a
// space. A norm/ address maps 0..1 across the range: 0.5 on 0.2..3 gives 0.2 + 0.5 * 2.8 = 1.6,
// and 0 on -1..1 gives -1. For the three-option Style, 0.6 of 0..2 is 1.2, whose nearest option is
// 1. An event ignores its arguments, and a 'T' argument sets a boolean to 1.
TEST(OscAddress, MessagesBecomeSettingsOfTheNamedParameter) {
    using K = OscCommand::Kind;
    const struct {
        const char* address;
        std::vector<OscArgument> arguments;
        K kind;
        std::size_t position;
        float value;
    } cases[] = {
        {"/caldrift/flame_height", {number('f', 1.5)}, K::Set, 0, 1.5f},
        {"/caldrift/Flame%20Height", {number('i', 2)}, K::Set, 0, 2.0f},
        {"/caldrift/FLAME_HEIGHT", {number('d', 0.2)}, K::Set, 0, 0.2f},
        {"/caldrift/norm/flame_height", {number('f', 0.5)}, K::Set, 0, 1.6f},
        {"/caldrift/NORM/wind", {number('f', 0.0)}, K::Set, 5, -1.0f},
        {"/caldrift/style", {text("blue gas")}, K::Set, 1, 1.0f},
        {"/caldrift/style", {text("50% Grey")}, K::Set, 1, 2.0f},
        {"/caldrift/style", {number('i', 2)}, K::Set, 1, 2.0f},
        {"/caldrift/norm/style", {number('f', 0.6)}, K::Set, 1, 1.0f},  // nearest of three
        {"/caldrift/burst", {}, K::Press, 2, 0.0f},
        {"/caldrift/Burst", {text("any"), number('f', 9)}, K::Press, 2, 0.0f},
        {"/caldrift/label", {text("hello")}, K::SetText, 3, 0.0f},
        {"/caldrift/mirror", {{'T', 1.0, ""}}, K::Set, 4, 1.0f},
        {"/caldrift/sparks_%26_glow", {number('f', 0.25)}, K::Set, 6, 0.25f},
        {"/caldrift/sparks_&_glow", {number('h', 1)}, K::Set, 6, 1.0f},
    };
    for (const auto& c : cases) {
        // The third message field is left empty here; the refusal test puts the decoder's error
        // there.
        const OscCommand got = live::interpretOsc({c.address, c.arguments, ""}, parameters());
        SCOPED_TRACE(c.address);
        EXPECT_EQ(got.kind, c.kind) << got.reason;
        EXPECT_EQ(got.position, c.position);
        // Only Set results carry a value; the Press and SetText rows hold 0 as filler.
        if (c.kind == K::Set) EXPECT_FLOAT_EQ(got.value, c.value);
    }
    // Checked apart from the table because the case struct has no field for text.
    EXPECT_EQ(live::interpretOsc({"/caldrift/label", {text("hello")}, ""}, parameters()).text, "hello");
    // Spaces become underscores and letters are lowered, but other characters such as '&' are
    // kept, so an address built from the name matches it.
    EXPECT_EQ(live::oscName("Flame Height"), "flame_height");
    EXPECT_EQ(live::oscName("Sparks & Glow"), "sparks_&_glow");
}

// Each case gives the exact fault and a fragment that the reason must contain. A range fault
// quotes the value and the bounds, so 3.5 on 0.2..3 reads "3.5 is outside 0.2 to 3". A norm/ value
// is checked against 0..1 before it is mapped.
TEST(OscAddress, MessagesThatCannotBeUsedAreRefusedWithTheirFault) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        OscMessage message;
        const char* fault;
        const char* reason;
    } cases[] = {
        {{"/caldrift/nope", {number('f', 1)}, ""}, "unknown address", "no parameter of that name"},
        {{"/other/flame_height", {number('f', 1)}, ""}, "unknown address", "the addresses are"},
        {{"/caldrift/", {number('f', 1)}, ""}, "unknown address", ""},
        {{"/caldrift/flame_height", {text("high")}, ""}, "wrong type", "expected a number, found type 's'"},
        {{"/caldrift/flame_height", {}, ""}, "wrong type", "expected one value, found 0"},
        {{"/caldrift/flame_height", {number('f', 1), number('f', 2)}, ""}, "wrong type", "found 2"},
        {{"/caldrift/label", {number('f', 1)}, ""}, "wrong type", "expected a text"},
        {{"/caldrift/wind", {{'T', 1.0, ""}}, ""}, "wrong type", "found type 'T'"},
        {{"/caldrift/flame_height", {number('f', nan)}, ""}, "NaN", "the value is NaN"},
        {{"/caldrift/flame_height", {number('f', 3.5)}, ""}, "out of range", "3.5 is outside 0.2 to 3"},
        {{"/caldrift/flame_height", {number('d', inf)}, ""}, "out of range", "inf is outside"},
        {{"/caldrift/norm/wind", {number('f', -0.1)}, ""}, "out of range", "-0.1 is outside 0 to 1"},
        {{"/caldrift/style", {text("Lava")}, ""}, "out of range", "has no option \"Lava\""},
        {{"/caldrift/style", {number('f', 1.5)}, ""}, "out of range", "not an option's index"},
        {{"", {}, "truncated"}, "not OSC", "not an OSC message: truncated"},
    };
    for (const auto& c : cases) {
        const OscCommand got = live::interpretOsc(c.message, parameters());
        SCOPED_TRACE(c.message.address);
        EXPECT_EQ(got.kind, OscCommand::Kind::Refused);
        EXPECT_EQ(got.fault, c.fault);
        EXPECT_NE(got.reason.find(c.reason), std::string::npos) << got.reason;
        // A reason must fit on one line so that each refusal becomes one log line.
        EXPECT_EQ(got.reason.find('\n'), std::string::npos);
    }
}

TEST(LiveOptions, SoundAndOscOptionsAndActions) {
    // Options are given as separate words here, while the refused ones below use the --name=value
    // form. A modulation row is SOURCE:PARAMETER, with an optional amount and smoothing after it.
    std::vector<std::string> words = {"caldrift-live", "--sound", "video", "--tempo", "follow", "--modulate",
                                      "low:Flame Height:0.5:0.1", "--modulate", "beat:Burst", "--osc", "9000",
                                      "--osc-host", "0.0.0.0", "--frames", "5", "--at", "2:modulate:high:Wind:-1",
                                      "--at", "3:unmodulate:1", "--at", "4:sound:none", "--at", "4:tempo:tap"};
    // The pointers refer to the strings' own buffers, so words must outlive argv and must not be
    // resized while the parse runs.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    const live::LiveOptions o = live::parseLiveOptions(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(o.sound, "video");
    EXPECT_EQ(o.tempo, "follow");
    ASSERT_EQ(o.modulations.size(), 2u);
    EXPECT_EQ(o.modulations[0].parameter, "Flame Height");
    EXPECT_EQ(o.modulations[0].amount, 0.5);
    EXPECT_EQ(o.modulations[0].smoothing, 0.1);
    EXPECT_EQ(o.modulations[1].source, "beat");
    EXPECT_EQ(o.oscPort, 9000);
    EXPECT_EQ(o.oscHost, "0.0.0.0");
    ASSERT_EQ(o.actions.size(), 4u);
    // From "2:modulate:high:Wind:-1": the action carries its own row, whose amount is -1.
    EXPECT_EQ(o.actions[0].row.amount, -1.0);
    // From "3:unmodulate:1": the row number is kept as the action's text value.
    EXPECT_EQ(o.actions[1].value, "1");

    // The bad inputs are an unknown sound, an unknown tempo, ports of 70000 and -1, an unknown
    // source, a row without a parameter, an amount that is not a number, and a negative smoothing.
    for (const char* bad : {"--sound=radio", "--tempo=swing", "--osc=70000", "--osc=-1", "--modulate=treble:Wind:1",
                            "--modulate=level", "--modulate=level:Wind:lots", "--modulate=level:Wind:1:-2"}) {
        std::vector<std::string> w = {"caldrift-live", bad};
        std::vector<char*> a = {w[0].data(), w[1].data()};
        EXPECT_THROW(live::parseLiveOptions(2, a.data()), live::UsageError) << bad;
    }
    EXPECT_THROW(live::parseAction("1:sound:radio"), live::UsageError);
    // Row 0 is refused while row 1 is accepted above, so rows are numbered from 1.
    EXPECT_THROW(live::parseAction("1:unmodulate:0"), live::UsageError);
}

}  // namespace
