// The plugin file's answers to every host code, read back through our host
// library exactly as a host reads them: raw plugMain calls, floats as bit
// patterns, records in the 64-bit layout.
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ffgl/ffgl_protocol.h"
#include "gl/gl_api.h"
#include "host/host_gl.h"
#include "support/gl_test.h"

namespace {

using fxhost::PluginLibrary;

constexpr std::uint32_t kFail = ffgl::kFail;
constexpr std::uint32_t kSuccess = ffgl::kSuccess;

// Sets PointerValue to null before UIntValue so that, on a 64-bit build, the bytes the 32-bit
// value does not cover are zero. Every input union sent to the plugin therefore carries no
// leftover bits.
ffgl::FFMixed uintMixed(std::uint32_t value) {
    ffgl::FFMixed m;
    m.PointerValue = nullptr;
    m.UIntValue = value;
    return m;
}

// Copies the whole union into a 64-bit integer so a test can check the bytes beyond UIntValue. An
// answer of 20 must read back as exactly 20, with nothing stray in the high half.
std::uint64_t allBits(ffgl::FFMixed m) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &m, sizeof(m));
    return bits;
}

// One expected parameter as a host sees it. Default, minimum and maximum are in the parameter's
// own units. For option parameters the range is 0 to the option count minus one, so Style has 12
// labels and a range of 0..11. Standard and event rows have no labels.
struct Row {
    const char* name;
    std::uint32_t type;
    float defaultValue, minimum, maximum;
    const char* group;
    std::vector<std::string> options;
};

// Built once on first call and shared by every test below. Row i is parameter index i, so this
// order must match the plugin's order. The 20 rows must also match the count checked in
// GlobalAnswers.
const std::vector<Row>& expectedParameters() {
    static const std::vector<Row> rows = {
        {"Style", ffgl::kTypeOption, 0, 0, 11, "Fire",
         {"Classic Fire", "Inferno Red", "Hot White", "Blue Gas", "Green Toxic", "Purple Magic",
          "Pink Neon", "Gold Sparks", "Ice Fire", "Rainbow", "Dark Smoke Fire", "Plasma"}},
        {"Source Mode", ffgl::kTypeOption, 0, 0, 6, "Fire",
         {"Motion", "Bright Areas", "Dark Areas", "Subject Edge (alpha)", "Subject Fill (alpha)",
          "Bottom Edge", "Whole Picture"}},
        {"Threshold", ffgl::kTypeStandard, 0.65f, 0, 1, "Fire", {}},
        {"Emission", ffgl::kTypeStandard, 1, 0, 3, "Fire", {}},
        {"Flame Height", ffgl::kTypeStandard, 1, 0.2f, 3, "Fire", {}},
        {"Turbulence", ffgl::kTypeStandard, 1, 0, 3, "Fire", {}},
        {"Swirl", ffgl::kTypeStandard, 1, 0, 3, "Fire", {}},
        {"Flame Detail", ffgl::kTypeStandard, 0.8f, 0, 1, "Fire", {}},
        {"Speed", ffgl::kTypeStandard, 1, 0.2f, 2.5f, "Fire", {}},
        {"Wind", ffgl::kTypeStandard, 0, -1, 1, "Fire", {}},
        {"Sparks", ffgl::kTypeStandard, 0.6f, 0, 1, "Sparks & Glow", {}},
        {"Spark Size", ffgl::kTypeStandard, 1, 0.3f, 3, "Sparks & Glow", {}},
        {"Smoke", ffgl::kTypeStandard, 0.15f, 0, 1, "Sparks & Glow", {}},
        {"Glow", ffgl::kTypeStandard, 0.55f, 0, 2, "Sparks & Glow", {}},
        {"Heat Haze", ffgl::kTypeStandard, 0.4f, 0, 1, "Sparks & Glow", {}},
        {"Intensity", ffgl::kTypeStandard, 1, 0, 2, "Sparks & Glow", {}},
        {"Background", ffgl::kTypeOption, 1, 0, 4, "Output",
         {"Original", "Black & White", "Darken", "Transparent (fire only)", "Black"}},
        {"Quality", ffgl::kTypeOption, 1, 0, 3, "Output", {"Performance", "Balanced", "High", "Ultra"}},
        {"Burst", ffgl::kTypeEvent, 0, 0, 1, "Output", {}},
        {"Clear Fire", ffgl::kTypeEvent, 0, 0, 1, "Output", {}},
    };
    return rows;
}

// ---- global codes: no GL needed ----

TEST(HostProtocol, InfoRecordBytes) {
    PluginLibrary plugin(testsupport::pluginPath());
    // The info record is read as raw bytes at fixed offsets rather than through a struct, so the
    // byte layout a host relies on is what gets checked. The version words sit at 0 and 4, the
    // four-byte ID at 8, the 16-byte name at 12 and the type word at 28.
    const ffgl::FFMixed answer = plugin.call(ffgl::kGetInfo, uintMixed(0));
    ASSERT_NE(answer.PointerValue, nullptr);
    unsigned char bytes[32];
    std::memcpy(bytes, answer.PointerValue, sizeof(bytes));
    std::uint32_t major, minor, type;
    std::memcpy(&major, bytes + 0, 4);
    std::memcpy(&minor, bytes + 4, 4);
    std::memcpy(&type, bytes + 28, 4);
    EXPECT_EQ(major, 2u);
    EXPECT_EQ(minor, 1u);
    // The ID is compared as exactly four characters; it carries no terminator.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes + 8), 4), "QZCD");
    // The name is spelled out as all 16 bytes, including the trailing zero, so memcmp also checks
    // the padding after the text.
    const char name[16] = {'Z', 'E', 'V', ' ', 'F', 'X', ' ', 'C', 'a', 'l', 'd', 'r', 'i', 'f', 't', 0};
    EXPECT_EQ(std::memcmp(bytes + 12, name, 16), 0);
    EXPECT_EQ(type, 0u);

    const auto* extended = static_cast<const ffgl::PluginExtendedInfoStruct*>(
        plugin.call(ffgl::kGetExtendedInfo, uintMixed(0)).PointerValue);
    ASSERT_NE(extended, nullptr);
    EXPECT_EQ(extended->PluginMajorVersion, 1u);
    EXPECT_EQ(extended->PluginMinorVersion, 0u);
    ASSERT_NE(extended->Description, nullptr);
    EXPECT_STREQ(extended->Description,
                 "Real-time fire simulation rising from the performer with embers, glow, heat haze "
                 "and smoke. 12 fire styles.");
    ASSERT_NE(extended->About, nullptr);
    EXPECT_GT(std::strlen(extended->About), 0u);
    // There is no extended data: the size is zero and the pointer is null together.
    EXPECT_EQ(extended->FreeFrameExtendedDataSize, 0u);
    EXPECT_EQ(extended->FreeFrameExtendedDataBlock, nullptr);

    // The host library reports the log-callback entry as exported. Calling the function it returns
    // with a captureless lambda, which converts to a plain function pointer, shows the entry can
    // be handed a callback.
    EXPECT_TRUE(plugin.exportsSetLogCallback());
    plugin.setLogCallbackFunction()([](const char*) {});
}

TEST(HostProtocol, GlobalAnswers) {
    PluginLibrary plugin(testsupport::pluginPath());
    struct Case {
        std::uint32_t code, input, answer;
    };
    // Each case is a code, its input and the expected UIntValue. The old initialise code fails
    // while the V2 one succeeds. Capability queries other than the four named ones answer 0,
    // including the far-out-of-range 999.
    const Case cases[] = {
        {ffgl::kInitialiseV1, 0, kFail},
        {ffgl::kInitialiseV2, 0, kSuccess},
        {ffgl::kGetNumParameters, 0, 20},
        {ffgl::kGetPluginCaps, ffgl::kCapSetTime, 1},
        {ffgl::kGetPluginCaps, ffgl::kCapMinimumInputs, 1},
        {ffgl::kGetPluginCaps, ffgl::kCapMaximumInputs, 1},
        {ffgl::kGetPluginCaps, ffgl::kCapTopLeftTextureOrientation, 0},
        {ffgl::kGetPluginCaps, 0, 0}, {ffgl::kGetPluginCaps, 1, 0}, {ffgl::kGetPluginCaps, 2, 0},
        {ffgl::kGetPluginCaps, 3, 0}, {ffgl::kGetPluginCaps, 4, 0}, {ffgl::kGetPluginCaps, 15, 0},
        {ffgl::kGetPluginCaps, 6, 0}, {ffgl::kGetPluginCaps, 12, 0}, {ffgl::kGetPluginCaps, 999, 0},
    };
    for (const Case& c : cases) {
        // Every code here takes its input as a plain integer, so uintMixed supplies a fully zeroed
        // union.
        const ffgl::FFMixed m = plugin.call(c.code, uintMixed(c.input));
        EXPECT_EQ(m.UIntValue, c.answer) << "code " << c.code << " input " << c.input;
        // Integer answers come in a zeroed union: the high half is 0 too.
        EXPECT_EQ(allBits(m), static_cast<std::uint64_t>(c.answer)) << "code " << c.code;
    }
    // No short name is given: the whole answer is zero, that is, a null pointer.
    const ffgl::FFMixed shortName = plugin.call(ffgl::kGetPluginShortName, uintMixed(0));
    EXPECT_EQ(allBits(shortName), 0u);

    // Codes the protocol does not have, or this plugin does not answer.
    for (std::uint32_t code : {3u, 11u, 12u, 14u, 24u, 25u, 30u, 37u, 42u, 44u, 46u, 49u, 51u,
                               100u, 0xFFFFFFFFu}) {
        // Each unanswered code fails both with no instance and with the address of a local int
        // passed as the instance. For these codes a random instance pointer does not change the
        // answer.
        EXPECT_EQ(plugin.callUInt(code, 0), kFail) << "code " << code;
        int notAnInstance = 0;
        EXPECT_EQ(plugin.callUInt(code, 0, &notAnInstance), kFail) << "code " << code;
    }

    // Deinitialise, then the plugin still answers a host that starts again.
    EXPECT_EQ(plugin.callUInt(ffgl::kDeinitialise, 0), kSuccess);
    // After Deinitialise a fresh InitialiseV2 succeeds and the parameter count is still 20, so a
    // host that stops and starts again sees the same plugin.
    EXPECT_EQ(plugin.callUInt(ffgl::kInitialiseV2, 0), kSuccess);
    EXPECT_EQ(plugin.callUInt(ffgl::kGetNumParameters, 0), 20u);
}

TEST(HostProtocol, EveryParameterAsTheHostReadsIt) {
    PluginLibrary plugin(testsupport::pluginPath());
    const std::vector<Row>& rows = expectedParameters();
    ASSERT_EQ(plugin.callUInt(ffgl::kGetNumParameters, 0), rows.size());
    for (std::uint32_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        const auto* name = static_cast<const char*>(plugin.call(ffgl::kGetParameterName, uintMixed(i)).PointerValue);
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, row.name);
        EXPECT_EQ(plugin.callUInt(ffgl::kGetParameterType, i), row.type);
        // Defaults come back as the float's bit pattern in UIntValue. Comparing with floatBits
        // makes the check exact: 0.65f must match bit for bit, not merely approximately.
        EXPECT_EQ(plugin.callUInt(ffgl::kGetParameterDefault, i), ffgl::floatBits(row.defaultValue));
        EXPECT_EQ(plugin.callUInt(ffgl::kGetParameterUsage, i), 0u);
        EXPECT_EQ(plugin.callUInt(ffgl::kGetParameterVisibility, i), 1u);

        // The range is prefilled with -99 so that a call which reported success but wrote nothing
        // would be caught.
        ffgl::GetRangeStruct range{i, {-99.0f, -99.0f}};
        EXPECT_EQ(plugin.callPointer(ffgl::kGetRange, &range).UIntValue, kSuccess);
        EXPECT_EQ(range.range.min, row.minimum);
        EXPECT_EQ(range.range.max, row.maximum);

        // The element count equals the option count, which is 0 for standard and event parameters.
        EXPECT_EQ(plugin.callUInt(ffgl::kGetNumParameterElements, i), row.options.size());
        for (std::uint32_t e = 0; e < row.options.size(); ++e) {
            ffgl::GetParameterElementStruct query{i, e};
            const auto* text = static_cast<const char*>(
                plugin.callPointer(ffgl::kGetParameterElementName, &query).PointerValue);
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(text, row.options[e]);
            // An element's value is its index as a float. Element 3 of Style answers the bits of
            // 3.0f.
            EXPECT_EQ(plugin.callPointer(ffgl::kGetParameterElementValue, &query).UIntValue,
                      ffgl::floatBits(static_cast<float>(e)));
        }

        // The buffer is filled with '#' and 60 bytes are offered. After the copy, the byte just
        // past the group text must still be '#'. For "Fire" bytes 0 to 3 are written and buffer[4]
        // stays '#', so the plugin copies characters only.
        char buffer[64];
        std::memset(buffer, '#', sizeof(buffer));
        ffgl::GetStringStructTagged group{i, {buffer, 60}};
        EXPECT_EQ(plugin.callPointer(ffgl::kGetParameterGroup, &group).UIntValue, kSuccess);
        const std::size_t length = std::strlen(row.group);
        EXPECT_EQ(std::string(buffer, length), row.group);
        EXPECT_EQ(buffer[length], '#');  // no terminator written
    }
    // The host library read the same list.
    ASSERT_EQ(plugin.parameters().size(), rows.size());
    // Index 16 is Background in the Output group, and index 0 is Style with 12 options. This shows
    // the host library's cached list agrees with the raw answers above.
    EXPECT_EQ(plugin.parameters()[16].group, "Output");
    EXPECT_EQ(plugin.parameters()[0].options.size(), 12u);
}

TEST(HostProtocol, GroupCopiesAtMostMaxToWrite) {
    PluginLibrary plugin(testsupport::pluginPath());
    struct Case {
        std::uint32_t parameter, maxToWrite, answer;
        const char* written;  // what lands in the buffer, rest untouched
    };
    // The plugin copies at most maxToWrite characters and succeeds. For parameter 0 with max 3,
    // "Fire" is cut to "Fir" and buffer[3] stays '#'. "Sparks & Glow" is 13 characters, so max 13
    // fits it exactly. A max of 0 fails and writes nothing. Index 20, one past the last parameter,
    // and 0xFFFFFFFF also fail untouched.
    const Case cases[] = {
        {0, 3, kSuccess, "Fir"},
        {0, 4, kSuccess, "Fire"},
        {10, 13, kSuccess, "Sparks & Glow"},
        {10, 1, kSuccess, "S"},
        {0, 0, kFail, ""},
        {20, 16, kFail, ""},
        {0xFFFFFFFFu, 16, kFail, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "parameter " << c.parameter << " max " << c.maxToWrite);
        // Every maxToWrite in the table is at most 16, so a 32-byte buffer always leaves the guard
        // byte inside it.
        char buffer[32];
        std::memset(buffer, '#', sizeof(buffer));
        ffgl::GetStringStructTagged query{c.parameter, {buffer, c.maxToWrite}};
        EXPECT_EQ(plugin.callPointer(ffgl::kGetParameterGroup, &query).UIntValue, c.answer);
        const std::size_t n = std::strlen(c.written);
        EXPECT_EQ(std::string(buffer, n), c.written);
        EXPECT_EQ(buffer[n], '#');
    }
    // A record with a null buffer fails, and so does passing no record at all.
    ffgl::GetStringStructTagged noBuffer{0, {nullptr, 16}};
    EXPECT_EQ(plugin.callPointer(ffgl::kGetParameterGroup, &noBuffer).UIntValue, kFail);
    EXPECT_EQ(plugin.callPointer(ffgl::kGetParameterGroup, nullptr).UIntValue, kFail);
}

TEST(HostProtocol, BadIndicesAndNullRecordsFail) {
    PluginLibrary plugin(testsupport::pluginPath());
    // Every index-taking code must fail from the first index past the 20 parameters up to the
    // largest 32-bit value, including one with only the top bit set.
    for (std::uint32_t bad : {20u, 21u, 1000u, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(::testing::Message() << "index " << bad);
        for (std::uint32_t code : {ffgl::kGetParameterName, ffgl::kGetParameterDefault,
                                   ffgl::kGetParameterType, ffgl::kGetNumParameterElements,
                                   ffgl::kGetParameterUsage, ffgl::kGetParameterVisibility}) {
            EXPECT_EQ(plugin.callUInt(code, bad), kFail) << "code " << code;
        }
        // The range record is prefilled with -7, so a failed query must leave it as it was.
        ffgl::GetRangeStruct range{bad, {-7.0f, -7.0f}};
        EXPECT_EQ(plugin.callPointer(ffgl::kGetRange, &range).UIntValue, kFail);
        EXPECT_EQ(range.range.min, -7.0f);  // untouched
        ffgl::GetParameterElementStruct element{bad, 0};
        // A name query answers a pointer, so its failure shows as null rather than kFail.
        EXPECT_EQ(plugin.callPointer(ffgl::kGetParameterElementName, &element).PointerValue, nullptr);
        EXPECT_EQ(plugin.callPointer(ffgl::kGetParameterElementValue, &element).UIntValue, kFail);
    }
    // Elements past the list, and of a parameter that has none.
    for (ffgl::GetParameterElementStruct element :
         {ffgl::GetParameterElementStruct{0, 12}, ffgl::GetParameterElementStruct{17, 4},
          ffgl::GetParameterElementStruct{3, 0}, ffgl::GetParameterElementStruct{0, 0xFFFFFFFFu}}) {
        // The cases are element 12 of Style (labels 0..11), element 4 of Quality (index 17, four
        // labels), any element of Emission (index 3, no labels) and the largest element number.
        SCOPED_TRACE(::testing::Message() << element.parameterNumber << "/" << element.elementNumber);
        EXPECT_EQ(plugin.callPointer(ffgl::kGetParameterElementName, &element).PointerValue, nullptr);
        EXPECT_EQ(plugin.callPointer(ffgl::kGetParameterElementValue, &element).UIntValue, kFail);
    }
    EXPECT_EQ(plugin.callPointer(ffgl::kGetParameterElementName, nullptr).PointerValue, nullptr);
    EXPECT_EQ(plugin.callPointer(ffgl::kGetParameterElementValue, nullptr).UIntValue, kFail);
    EXPECT_EQ(plugin.callPointer(ffgl::kGetRange, nullptr).UIntValue, kFail);
    // Instantiation without a viewport record fails.
    EXPECT_EQ(plugin.callPointer(ffgl::kInstantiateGL, nullptr).UIntValue, kFail);
}

TEST(HostProtocol, InstanceCodesRefuseUnknownInstances) {
    PluginLibrary plugin(testsupport::pluginPath());
    // Pointers that are no instance of this plugin: null, a host variable,
    // and a record that merely looks like a pointer. None may be touched.
    double hostVariable = 0.0;
    // Where a code takes a record, a well-formed one is passed, so any refusal has to come from
    // the instance pointer itself.
    const ffgl::FFGLViewportStruct viewport{0, 0, 16, 16};
    const ffgl::SetBeatinfoStruct beat{120.0f, 0.5f};
    ffgl::SetParameterStruct set{0, uintMixed(ffgl::floatBits(1.0f))};
    const double seconds = 1.0;
    struct Call {
        std::uint32_t code;
        const void* input;
    };
    const Call calls[] = {
        {ffgl::kGetParameterDisplay, nullptr}, {ffgl::kSetParameter, &set},
        {ffgl::kGetParameter, nullptr},        {ffgl::kGetInputStatus, nullptr},
        {ffgl::kProcessOpenGL, nullptr},       {ffgl::kDeinstantiateGL, nullptr},
        {ffgl::kSetTime, &seconds},            {ffgl::kConnect, nullptr},
        {ffgl::kDisconnect, nullptr},          {ffgl::kResize, &viewport},
        {ffgl::kSetBeatInfo, &beat},           {ffgl::kSetHostInfo, nullptr},
        {ffgl::kSetSampleRate, nullptr},
    };
    // The three instance values are null, the address of a local double, and the small address
    // 0x10. None of them came from InstantiateGL.
    for (void* instance : {static_cast<void*>(nullptr), static_cast<void*>(&hostVariable),
                           reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x10))}) {
        for (const Call& c : calls)
            EXPECT_EQ(plugin.callPointer(c.code, c.input, instance).UIntValue, kFail)
                << "code " << c.code << " instance " << instance;
    }
    // The double is still 0.0, so nothing was written through that pointer.
    EXPECT_EQ(hostVariable, 0.0);
}

// ---- GL instances ----

class HostInstance : public testsupport::GlTest {};

TEST_F(HostInstance, InstanceCodes) {
    PluginLibrary plugin(testsupport::pluginPath());
    const ffgl::FFGLViewportStruct viewport{0, 0, 32, 16};
    // A raw instance is made for a 32x16 viewport. The test then walks every instance code on it
    // and ends by deinstantiating.
    const ffgl::FFMixed made = plugin.callPointer(ffgl::kInstantiateGL, &viewport);
    ASSERT_NE(made.UIntValue, kFail);
    void* instance = made.PointerValue;
    ASSERT_NE(instance, nullptr);

    // Parameter values travel as float bits, in the parameter's units.
    auto set = [&](std::uint32_t index, std::uint32_t bits) {
        // Wraps the bits in a SetParameterStruct for this instance, then returns the plugin's
        // answer.
        ffgl::SetParameterStruct record{index, uintMixed(bits)};
        return plugin.callPointer(ffgl::kSetParameter, &record, instance).UIntValue;
    };
    auto display = [&](std::uint32_t index) -> std::string {
        const ffgl::FFMixed m = plugin.call(ffgl::kGetParameterDisplay, uintMixed(index), instance);
        return m.PointerValue ? static_cast<const char*>(m.PointerValue) : "(null)";
    };
    // Defaults pushed at instantiation are the values the host reads back.
    for (std::uint32_t i = 0; i < 20; ++i)
        EXPECT_EQ(plugin.callUInt(ffgl::kGetParameter, i, instance), ffgl::floatBits(expectedParameters()[i].defaultValue))
            << expectedParameters()[i].name;
    // Background's default of 1 displays as the label at index 1.
    EXPECT_EQ(display(16), "Black & White");

    // Each case gives the value sent, the expected answer, the value read back afterwards and the
    // display text.
    struct SetCase {
        std::uint32_t index;
        float sent;
        std::uint32_t answer;
        float stored;
        const char* shown;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Emission's range is 0..3, so 9.0 is clamped to 3.0 and still succeeds. NaN and infinity fail
    // and leave the 3.0 from the row before, so row order matters here. Wind shows -0.25 with two
    // decimals. Quality keeps 2.6 as sent but displays the label "Ultra". The Burst event shows On
    // or Off.
    const SetCase sets[] = {
        {3, 2.5f, kSuccess, 2.5f, "2.50"},
        {3, 9.0f, kSuccess, 3.0f, "3.00"},
        {3, nan, kFail, 3.0f, "3.00"},
        {3, std::numeric_limits<float>::infinity(), kFail, 3.0f, "3.00"},
        {9, -0.25f, kSuccess, -0.25f, "-0.25"},
        {0, 3.0f, kSuccess, 3.0f, "Blue Gas"},
        {17, 2.6f, kSuccess, 2.6f, "Ultra"},
        {18, 1.0f, kSuccess, 1.0f, "On"},
        {18, 0.0f, kSuccess, 0.0f, "Off"},
    };
    for (const SetCase& c : sets) {
        SCOPED_TRACE(::testing::Message() << "parameter " << c.index << " sent " << c.sent);
        EXPECT_EQ(set(c.index, ffgl::floatBits(c.sent)), c.answer);
        EXPECT_EQ(plugin.callUInt(ffgl::kGetParameter, c.index, instance), ffgl::floatBits(c.stored));
        EXPECT_EQ(display(c.index), c.shown);
    }
    // Index 20, one past the last parameter, fails for set, get and display.
    EXPECT_EQ(set(20, ffgl::floatBits(1.0f)), kFail);
    EXPECT_EQ(plugin.callPointer(ffgl::kSetParameter, nullptr, instance).UIntValue, kFail);
    EXPECT_EQ(plugin.callUInt(ffgl::kGetParameter, 20, instance), kFail);
    // A display request for a bad index answers a union whose UIntValue is kFail.
    EXPECT_EQ(plugin.callUInt(ffgl::kGetParameterDisplay, 20, instance), kFail);
    EXPECT_EQ(plugin.callUInt(ffgl::kGetParameterVisibility, 5, instance), 1u);

    // Input status: one input, in use.
    EXPECT_EQ(plugin.callUInt(ffgl::kGetInputStatus, 0, instance), 1u);
    // There is only one input, so input 1 has no status and fails.
    EXPECT_EQ(plugin.callUInt(ffgl::kGetInputStatus, 1, instance), kFail);

    // Time, tempo, host info, sample rate, connection, resize.
    const double seconds = 12.5;
    // SetTime takes a pointer to a double of seconds; without the pointer it fails.
    EXPECT_EQ(plugin.callPointer(ffgl::kSetTime, &seconds, instance).UIntValue, kSuccess);
    EXPECT_EQ(plugin.callPointer(ffgl::kSetTime, nullptr, instance).UIntValue, kFail);
    const ffgl::SetBeatinfoStruct beat{140.0f, 0.25f};
    EXPECT_EQ(plugin.callPointer(ffgl::kSetBeatInfo, &beat, instance).UIntValue, kSuccess);
    EXPECT_EQ(plugin.callPointer(ffgl::kSetBeatInfo, nullptr, instance).UIntValue, kFail);
    const ffgl::SetHostinfoStruct host{"Test Host", "1.0"};
    EXPECT_EQ(plugin.callPointer(ffgl::kSetHostInfo, &host, instance).UIntValue, kSuccess);
    const ffgl::SetHostinfoStruct noTexts{nullptr, nullptr};
    // Host info whose texts are both null still succeeds; only a missing record fails.
    EXPECT_EQ(plugin.callPointer(ffgl::kSetHostInfo, &noTexts, instance).UIntValue, kSuccess);
    EXPECT_EQ(plugin.callPointer(ffgl::kSetHostInfo, nullptr, instance).UIntValue, kFail);
    // The sample rate travels as a plain integer in the input.
    EXPECT_EQ(plugin.callUInt(ffgl::kSetSampleRate, 48000, instance), kSuccess);
    // Repeated connects and disconnects each succeed, in any order.
    for (std::uint32_t code : {ffgl::kConnect, ffgl::kConnect, ffgl::kDisconnect, ffgl::kDisconnect,
                               ffgl::kConnect})
        EXPECT_EQ(plugin.callUInt(code, 0, instance), kSuccess) << "code " << code;
    const ffgl::FFGLViewportStruct bigger{0, 0, 48, 24};
    // The instance is resized to 48x24, the size of the input texture and output target made next.
    EXPECT_EQ(plugin.callPointer(ffgl::kResize, &bigger, instance).UIntValue, kSuccess);
    EXPECT_EQ(plugin.callPointer(ffgl::kResize, nullptr, instance).UIntValue, kFail);

    // Frames: a good record succeeds, broken ones fail.
    fxhost::InputTexture input(48, 24);
    fxhost::OutputTarget output(48, 24);
    ffgl::FFGLTextureStruct texture = input.record();
    ffgl::FFGLTextureStruct* inputs[1] = {&texture};
    ffgl::FFGLTextureStruct* noInput[1] = {nullptr};
    // A good frame has one input, the input array and the host's framebuffer. The framebuffer is
    // bound and the viewport set first, as a host does before the call.
    const ffgl::ProcessOpenGLStruct good{1, inputs, output.framebuffer()};
    glApi.glBindFramebuffer(GL_FRAMEBUFFER, output.framebuffer());
    glViewport(0, 0, 48, 24);
    EXPECT_EQ(plugin.callPointer(ffgl::kProcessOpenGL, &good, instance).UIntValue, kSuccess);
    // The broken records have zero inputs, a null array, and an array whose one entry is null.
    const ffgl::ProcessOpenGLStruct broken[] = {
        {0, inputs, output.framebuffer()},
        {1, nullptr, output.framebuffer()},
        {1, noInput, output.framebuffer()},
    };
    for (const auto& record : broken)
        EXPECT_EQ(plugin.callPointer(ffgl::kProcessOpenGL, &record, instance).UIntValue, kFail);
    EXPECT_EQ(plugin.callPointer(ffgl::kProcessOpenGL, nullptr, instance).UIntValue, kFail);
    // The copy with Handle 0 goes into the array that good points at. The same good record now
    // describes an input with no texture and must fail.
    ffgl::FFGLTextureStruct noTexture = texture;
    noTexture.Handle = 0;
    inputs[0] = &noTexture;
    EXPECT_EQ(plugin.callPointer(ffgl::kProcessOpenGL, &good, instance).UIntValue, kFail);
    glApi.glBindFramebuffer(GL_FRAMEBUFFER, 0);

    // Deinstantiate; the pointer is dead afterwards and refused, not used.
    EXPECT_EQ(plugin.callUInt(ffgl::kDeinstantiateGL, 0, instance), kSuccess);
    // A second deinstantiate fails, and so do later get and set calls. The plugin refuses the dead
    // pointer instead of using it.
    EXPECT_EQ(plugin.callUInt(ffgl::kDeinstantiateGL, 0, instance), kFail);
    EXPECT_EQ(plugin.callUInt(ffgl::kGetParameter, 0, instance), kFail);
    EXPECT_EQ(set(0, ffgl::floatBits(1.0f)), kFail);
}

TEST_F(HostInstance, InstancesKeepTheirOwnValues) {
    PluginLibrary plugin(testsupport::pluginPath());
    fxhost::Instance a(plugin, 16, 16);
    fxhost::Instance b(plugin, 16, 16);
    // Two instances get distinct handles, and a change in one never reaches the other. b keeps the
    // Speed default of 1.0, and a keeps the first Style.
    ASSERT_NE(a.handle(), b.handle());
    a.set("Speed", 2.0f);
    b.set("Style", std::string("Plasma"));
    EXPECT_EQ(a.get("Speed"), 2.0f);
    EXPECT_EQ(b.get("Speed"), 1.0f);
    EXPECT_EQ(a.display("Style"), "Classic Fire");
    EXPECT_EQ(b.display("Style"), "Plasma");
}

GLint integer(GLenum name) {
    // The value is prefilled with -1 so that a query which writes nothing shows as -1.
    GLint value = -1;
    glGetIntegerv(name, &value);
    return value;
}

TEST_F(HostInstance, FrameHandsTheContextBackAsTheHostGaveIt) {
    PluginLibrary plugin(testsupport::pluginPath());
    fxhost::Instance instance(plugin, 40, 20);
    // The input picture is 40x20 inside a 64x32 texture, and the viewport (2, 3, 30, 12) is a
    // deliberately odd one. Each frame must hand back exactly the state the host set up.
    fxhost::InputTexture input(40, 20, 64, 32);
    input.fill(200, 100, 50, 255);
    fxhost::OutputTarget output(40, 20);
    ffgl::FFGLTextureStruct texture = input.record();
    ffgl::FFGLTextureStruct* inputs[1] = {&texture};
    const ffgl::ProcessOpenGLStruct record{1, inputs, output.framebuffer()};

    // Three frames are run so that state left behind only on later frames is caught as well as
    // state from the first.
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(::testing::Message() << "frame " << frame);
        glApi.glBindFramebuffer(GL_FRAMEBUFFER, output.framebuffer());
        glViewport(2, 3, 30, 12);
        ASSERT_EQ(instance.processRaw(&record), kSuccess);
        // After the frame: no program is bound, unit 0 is active, and no vertex array or array
        // buffer is bound.
        EXPECT_EQ(integer(GL_CURRENT_PROGRAM), 0);
        EXPECT_EQ(integer(GL_ACTIVE_TEXTURE), static_cast<GLint>(GL_TEXTURE0));
        // Units 0 to 3 are checked for both 2D and 2D-array bindings. Switching units here changes
        // the active unit, so it is reset to 0 afterwards.
        for (int unit = 0; unit < 4; ++unit) {
            glApi.glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
            EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), 0) << "unit " << unit;
            EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D_ARRAY), 0) << "unit " << unit;
        }
        glApi.glActiveTexture(GL_TEXTURE0);
        EXPECT_EQ(integer(GL_VERTEX_ARRAY_BINDING), 0);
        EXPECT_EQ(integer(GL_ARRAY_BUFFER_BINDING), 0);
        // Blending is off and has its default equation and factors, so a host drawing next is not
        // affected by the plugin's blending.
        EXPECT_EQ(glIsEnabled(GL_BLEND), GL_FALSE);
        EXPECT_EQ(integer(GL_BLEND_EQUATION_RGB), static_cast<GLint>(GL_FUNC_ADD));
        EXPECT_EQ(integer(GL_BLEND_SRC_RGB), static_cast<GLint>(GL_ONE));
        EXPECT_EQ(integer(GL_BLEND_DST_RGB), static_cast<GLint>(GL_ZERO));
        EXPECT_EQ(integer(GL_BLEND_SRC_ALPHA), static_cast<GLint>(GL_ONE));
        EXPECT_EQ(integer(GL_BLEND_DST_ALPHA), static_cast<GLint>(GL_ZERO));
        // The host's framebuffer and viewport are still in place.
        EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING), static_cast<GLint>(output.framebuffer()));
        GLint viewport[4] = {};
        glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(viewport[0], 2);
        EXPECT_EQ(viewport[1], 3);
        EXPECT_EQ(viewport[2], 30);
        EXPECT_EQ(viewport[3], 12);
        // The frame leaves no pending GL error.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    // The framebuffer is unbound so the next test starts from the default one.
    glApi.glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace
