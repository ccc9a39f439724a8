#pragma once
// The child side of ffgl-check: a journal the supervisor reads back, and the
// harness every check group runs in (a GL context, the plugin, and plugMain
// calls wrapped with the GL state contract).
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ffgl/ffgl_protocol.h"
#include "host/host.h"
#include "tools/check/gl_probe.h"

namespace ffglcheck {

struct Options {
    std::string plugin;
    int width = 320;
    int height = 180;
    int frames = 8;
    std::vector<std::string> profiles;  // empty: all
    std::vector<std::string> checks;    // empty: all
    std::string json;
    bool quiet = false;
    double fuzzSeconds = 0.0;
    bool fuzzHostile = false;  // out-of-contract calls in the fuzz sequences too
    bool strict = false;       // warnings count as failures
    std::uint64_t seed = 1;
    // Child mode.
    std::string childGroup;
    std::string childOut;
    std::string workDir;
    int childCase = 0;                // the bad-input case a child runs
    std::vector<int> skipSteps;       // fuzz steps a resumed sequence leaves out
    std::string runLabel;             // the repeat run's name
    unsigned carelessHabits = 15;     // the careless host's habits a child applies (CarelessHost::Habit bits)
    std::string thumbnail;            // --thumbnail: the plugin's thumbnail as PNG
    std::string junit;                // --junit: a JUnit XML report
    std::vector<std::string> gl;      // --gl: the GL implementations to run on (empty: the environment's)
    bool glAll = false;               // --gl all: those not installed are skipped, not failed
    std::string glRun;                // the one this run's children draw with ("" : the environment's)
};

// Lines written straight through to a file, so that a crash loses nothing:
// "call <what>" before each plugin call ("xcall <what>" for a call outside
// the contract), "pass", "fail <line>", "warn <line>", "note <key> <value>",
// and "done" at the end.
//
// Two kinds of finding: a failure breaks the contract in a way a conforming
// host can meet; a warning is what happens only under calls or host states
// the contract rules out. While the journal is out of contract (see
// OutOfContract), every finding is a warning.
class Journal {
public:
    explicit Journal(const std::string& path);
    ~Journal();
    void call(const std::string& what);
    void pass();
    void fail(const std::string& what, const std::string& got, const std::string& expected);
    void warn(const std::string& what, const std::string& got, const std::string& expected);
    void note(const std::string& key, const std::string& value);
    void done();
    int failures() const { return failed; }
    const std::string& lastCall() const { return last; }
    bool outOfContract() const { return hostile; }
    int callsOutOfContract() const { return hostileCalls; }
    void setOutOfContract(bool on) { hostile = on; }

private:
    void line(const std::string& text);
    std::FILE* file = nullptr;
    std::string last;
    int failed = 0;
    bool hostile = false;
    int hostileCalls = 0;
};

// A scope of calls outside the contract: what goes wrong in it is a warning.
class OutOfContract {
public:
    explicit OutOfContract(Journal& journal) : log(journal), previous(journal.outOfContract()) {
        log.setOutOfContract(true);
    }
    ~OutOfContract() { log.setOutOfContract(previous); }
    OutOfContract(const OutOfContract&) = delete;
    OutOfContract& operator=(const OutOfContract&) = delete;

private:
    Journal& log;
    bool previous;
};

// A host's own input picture: a test card (colour bars, a grey ramp, a
// half-transparent disc) shifted by `variant`; `phase` moves the disc.
fxhost::Image testCard(int width, int height, int variant = 0, float phase = 0.0f);
// A smooth picture (gradients and a soft half-transparent blob) that looks
// the same, texel centre for texel centre, at every size: what the host
// profiles compare, so that a change of size is no change of picture.
fxhost::Image smoothCard(int width, int height, int variant = 0);

// The contract checks around one call.
struct CallRules {
    bool careless = false;     // the careless host's dirt around the call
    bool badHostInput = false;  // the host passed names that do not exist: GL errors are its own
    // The host named a deleted framebuffer: there is none to bind back, so
    // the bindings after the call are not held against the plugin.
    bool hostFramebufferGone = false;
};

class Harness {
public:
    Harness(const Options& options, Journal& journal);

    ffgl::FFMixed call(const std::string& what, std::uint32_t code, ffgl::FFMixed input,
                       void* instance = nullptr, const CallRules& rules = {});
    ffgl::FFMixed callPointer(const std::string& what, std::uint32_t code, const void* input,
                              void* instance = nullptr, const CallRules& rules = {}) {
        return call(what, code, ffgl::mixedPointer(input), instance, rules);
    }
    ffgl::FFMixed callUInt(const std::string& what, std::uint32_t code, std::uint32_t input,
                           void* instance = nullptr, const CallRules& rules = {}) {
        return call(what, code, ffgl::mixedUInt(input), instance, rules);
    }

    // Instantiates (18) with a viewport record; null on refusal (no failure recorded).
    void* instantiate(const std::string& what, int width, int height, const CallRules& rules = {});
    void deinstantiate(const std::string& what, void* instance, const CallRules& rules = {});
    // One frame as a host runs it: output cleared to the sentinel colour, its
    // framebuffer bound with the viewport set, process (17). Returns the answer.
    // Inputs as the plugin's kind asks: none for a source, as many as its
    // minimum for a mixer (the same texture each time), one for an effect.
    // clear: the host's clear colour (default the sentinel).
    std::uint32_t process(const std::string& what, void* instance, const fxhost::InputTexture& input,
                          fxhost::OutputTarget& output, const CallRules& rules = {},
                          const std::uint8_t* clear = nullptr);
    // expect: one check; a failure line when !ok.
    bool expect(bool ok, const std::string& what, const std::string& got, const std::string& expected);

    const fxhost::PluginLibrary& library() const { return *lib; }
    Journal& journal() { return log; }
    const Options& options() const { return opts; }
    CarelessHost& careless() { return *dirt; }
    // Input textures a process call hands over (0 for a source).
    std::uint32_t inputsGiven() const { return inputs; }
    bool isSource() const { return inputs == 0; }
    bool timeSupported() const { return timeCapability; }

    static constexpr std::uint8_t kSentinel[4] = {13, 77, 151, 201};
    static constexpr std::uint8_t kOtherClear[4] = {180, 40, 20, 255};
    static constexpr std::uint32_t kMostInputs = 8;

private:
    const Options& opts;
    Journal& log;
    std::unique_ptr<fxhost::GlContext> context;
    std::unique_ptr<fxhost::PluginLibrary> lib;
    std::unique_ptr<CarelessHost> dirt;
    std::uint32_t inputs = 1;
    bool timeCapability = false;
};

// The host could not make a GL context: nothing of the plugin was tried.
class NoGlContext : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// The plugin asks for more than a host here can give (a mixer of many inputs).
class UnfitPlugin : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "0xFFFFFFFF (fail)", "0 (success)", "a pointer", ...
std::string describeAnswer(ffgl::FFMixed answer);
// A float answer (get parameter, default, element value) as its value.
std::string describeValue(ffgl::FFMixed answer);
std::string floatText(float value);
// Raw RGBA8 picture files the supervisor compares: "W H\n" then bytes.
bool saveRaw(const std::string& path, const fxhost::Image& image);
bool loadRaw(const std::string& path, fxhost::Image& image);

// A child's whole run (--child GROUP): the harness made and the group run,
// "done" written at the end. Returns its exit code: 0, or 3 when the plugin
// could not be loaded or no GL context made (the journal says which).
int childMain(const Options& options);

// The check groups; each returns normally after recording its checks.
void runDescription(Harness& h);
void runProfile(Harness& h, const std::string& profile);
void runPicture(Harness& h);
void runLifecycle(Harness& h);
// Bad input, one case per child process: each case names itself.
const std::vector<std::string>& badInputCases();
void runBadInput(Harness& h, int caseIndex);
void runFuzzSequence(Harness& h, std::uint64_t seed);
// The same calls every run: answers, display texts and a picture, for runs
// whose heap was filled with different garbage.
void runRepeat(Harness& h);
// The codes recent hosts ask besides: thumbnail (42), display names (51)
// and parameter events (46). False when `group` is none of theirs.
bool runProtocolGroup(Harness& h, const std::string& group);

}  // namespace ffglcheck
