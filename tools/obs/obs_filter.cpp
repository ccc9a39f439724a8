/*
 * Runs one filter through OBS's calls. Construction registers the filter's procedures and the
 * global rename signal, and `update` hands settings to the graphics thread under `lock`. `tick`
 * counts OBS frames and adds up their time. `render` draws the parent into `input`, makes sure
 * `output` and its framebuffer fit the size, runs the plugin once per tick between a `GlState`
 * save and restore, and draws the result. A missing library, an unsuitable context or a refusing
 * plugin makes the filter show its source unchanged instead.
 */
#include "tools/obs/obs_filter.h"

#include <cmath>

#include <util/platform.h>

#include "gl/gl_api.h"
#include "tools/kit/frame_clock_hook.h"
#include "tools/kit/preset.h"
#include "tools/obs/gl_state.h"

namespace obsfilter {

// A function-local static, so every filter in the process gets the same `Shared`, built on the
// first call.
Shared& shared() {
    static Shared instance;
    return instance;
}

void say(int level, const std::string& text) { blog(level, "[caldrift-obs] %s", text.c_str()); }

// `call_once` logs only the first reason given in the process; any later reason, even a different
// one, is not logged.
void sayPassThrough(const std::string& why) {
    static std::once_flag once;
    std::call_once(once, [&] { say(LOG_WARNING, "Caldrift Fire shows its source unchanged: " + why); });
}

namespace {

// "get_value": the plugin's value of a parameter as of its last frame.
void getValue(void* data, calldata_t* call) {
    // With no name, or a name `valueOf` does not know, the caller gets value 0 and found false.
    const char* name = calldata_string(call, "name");
    float value = 0.0f;
    const bool found = name && static_cast<Filter*>(data)->valueOf(name, value);
    calldata_set_float(call, "value", value);
    calldata_set_bool(call, "found", found);
}

// "get_sound": what the filter heard in its last frame.
void getSound(void* data, calldata_t* call) {
    // `heard` loads its four atomics one by one, so a frame ending between loads can mix values
    // from two frames.
    const Filter::Heard h = static_cast<Filter*>(data)->heard();
    calldata_set_bool(call, "hearing", h.hearing);
    calldata_set_float(call, "level", h.level);
    calldata_set_int(call, "onsets", h.onsets);
    calldata_set_float(call, "bpm", h.bpm);
}

// "get_presses": how many times the filter pressed an event, and the OBS
// frame time (ns) of the last press.
void getPresses(void* data, calldata_t* call) {
    // A missing or unknown name gives count 0 and a frame time of 0.
    const char* name = calldata_string(call, "name");
    std::uint64_t time = 0;
    calldata_set_int(call, "count", name ? static_cast<Filter*>(data)->pressesOf(name, &time) : 0);
    calldata_set_int(call, "frame_time", static_cast<long long>(time));
}

}  // namespace

// A source renamed: the filter listening to it keeps it by its new name,
// in its settings too (saved with the scene collection).
void Filter::sourceRenamed(void* data, calldata_t* call) {
    auto* filter = static_cast<Filter*>(data);
    const char* from = calldata_string(call, "prev_name");
    const char* to = calldata_string(call, "new_name");
    // Only a rename that matches the chosen sound source changes anything; an empty choice is
    // never matched.
    if (!from || !to) return;
    obs_data_t* settings = obs_source_get_settings(filter->self);
    const char* chosen = obs_data_get_string(settings, "sound.source");
    if (chosen && *chosen && std::string(chosen) == from) {
        obs_data_set_string(settings, "sound.source", to);
        filter->sound.renamed(from, to);
    }
    // `obs_source_get_settings` hands back a reference, and it is released on every path that gets
    // this far.
    obs_data_release(settings);
}

Filter::Filter(obs_source_t* source, obs_data_t* settings) : self(source) {
    // Without a library the per-parameter arrays stay null; `valueOf` and `pressesOf` check the
    // library before they touch them.
    if (shared().library) {
        const std::size_t count = shared().library->parameters().size();
        presses.assign(count, false);
        readBack = std::make_unique<std::atomic<float>[]>(count);
        pressCount = std::make_unique<std::atomic<int>[]>(count);
        pressTime = std::make_unique<std::atomic<std::uint64_t>[]>(count);
        // `targets` keeps the plugin's parameter order, so index i means the same parameter here,
        // in `base`, `applied` and the atomic arrays.
        for (const fxhost::ParameterInfo& p : shared().library->parameters())
            targets.push_back({p.name, kit::modulationKind(p), p.minimum, p.maximum, p.defaultValue});
    }
    proc_handler_t* procedures = obs_source_get_proc_handler(source);
    proc_handler_add(procedures, "void get_value(in string name, out float value, out bool found)", getValue, this);
    proc_handler_add(procedures, "void get_sound(out bool hearing, out float level, out int onsets, out float bpm)",
                     getSound, this);
    proc_handler_add(procedures, "void get_presses(in string name, out int count, out int frame_time)", getPresses,
                     this);
    // The destructor disconnects with the same name, callback and `this`; a filter left connected
    // would be called after it is freed.
    signal_handler_connect(obs_get_signal_handler(), "source_rename", sourceRenamed, this);
    update(settings);
}

Filter::~Filter() {
    signal_handler_disconnect(obs_get_signal_handler(), "source_rename", sourceRenamed, this);
    // No audio callback uses the filter after this: the sound side goes first.
    sound.stop();
    // The destructor can run outside the graphics thread, so the context is entered before any GL
    // object or texture is deleted.
    obs_enter_graphics();
    releaseGl();
    obs_leave_graphics();
}

void Filter::releaseGl() {
    // The plugin's instance first: it deletes its own objects in this context.
    if (instance) {
        GlState state;
        state.save();
        // Framebuffer 0 and a 1x1 viewport give the plugin the contract's state while its
        // destructor runs; the restore puts OBS's own bindings back.
        GlState::handToPlugin(0, 1, 1);
        instance.reset();
        state.restore();
    }
    deleteFramebuffer(outputFramebuffer);
    outputFramebuffer = 0;
    if (output) gs_texture_destroy(output);
    output = nullptr;
    if (input) gs_texrender_destroy(input);
    input = nullptr;
    // Zero size and a null `output` make the next `prepareOutput` build everything again.
    width = height = 0;
}

void Filter::update(obs_data_t* settings) {
    if (!shared().library) return;
    Values values = readSettings(settings, shared().library->parameters());
    SoundValues soundValues = readSoundSettings(settings);
    // The sound choice is applied outside `lock`, so the mutex is held only while the pending
    // values are swapped in.
    sound.choose(soundValues.choice);
    std::lock_guard<std::mutex> guard(lock);
    pending = std::move(values);
    // These flags are read and cleared by `runPlugin` on its next frame.
    changed = true;
    pendingRows = std::move(soundValues.rows);
    rowsChanged = true;
    pendingFollowTempo = soundValues.followTempo;
}

bool Filter::valueOf(const std::string& name, float& value) const {
    // The acquire load pairs with the release store in `runPlugin`, so `readBack` entries stored
    // before it are visible here. Text parameters have no number, so they give false.
    if (!shared().library || !readBackValid.load(std::memory_order_acquire)) return false;
    const auto& parameters = shared().library->parameters();
    for (std::size_t i = 0; i < parameters.size(); ++i)
        if (parameters[i].name == name && !parameters[i].isText()) {
            value = readBack[i].load(std::memory_order_relaxed);
            return true;
        }
    return false;
}

int Filter::pressesOf(const std::string& name, std::uint64_t* lastFrameTime) const {
    if (!shared().library) return 0;
    const auto& parameters = shared().library->parameters();
    for (std::size_t i = 0; i < parameters.size(); ++i)
        if (parameters[i].name == name) {
            // The count, and the time of the press it counts.
            int count = 0;
            std::uint64_t time = 0;
            // Reads the time, then reads the count again, and loops while the count moved in
            // between.
            do {
                count = pressCount[i].load();
                time = pressTime[i].load();
            } while (count != pressCount[i].load());
            if (lastFrameTime) *lastFrameTime = time;
            return count;
        }
    return 0;
}

Filter::Heard Filter::heard() const {
    Heard h;
    h.hearing = hearing.load();
    h.level = level.load();
    h.onsets = onsets.load();
    h.bpm = bpm.load();
    return h;
}

void Filter::press(std::size_t position) {
    std::lock_guard<std::mutex> guard(lock);
    // A position past the list is ignored; a flag set here is consumed by the next `runPlugin`.
    if (position < presses.size()) presses[position] = true;
}

void Filter::tick(float seconds) {
    // `render` compares `renderedTick` with `ticks`, so the plugin runs at most once per OBS
    // frame.
    ++ticks;
    if (std::isfinite(seconds) && seconds > 0.0f) {
        // A tick of 1/60 s adds llround(16666666.67) = 16666667 ns. Non-finite or non-positive
        // steps still count the tick but move no clock.
        clockNanoseconds += static_cast<std::int64_t>(std::llround(static_cast<double>(seconds) * 1e9));
        frameSeconds += seconds;
    }
    sound.retry(os_gettime_ns());
}

// The fire can run: the plugin is loaded and the context is OpenGL 4.1 core.
bool Filter::ready() {
    Shared& s = shared();
    if (!s.problem.empty()) {
        sayPassThrough(s.problem);
        return false;
    }
    if (!s.glChecked) {
        // Set before the checks, so a failed check is not run again; its reason stays in
        // `glProblem`.
        s.glChecked = true;
        std::string problem;
        int major = 0, minor = 0;
        bool core = false;
        std::string version;
        if (gs_get_device_type() != GS_DEVICE_OPENGL) {
            s.glProblem = "OBS does not render with OpenGL here";
        } else if (!loadGlEntryPoints(problem)) {
            s.glProblem = problem;
        } else {
            contextVersion(major, minor, core, version);
            // Version 3.3 gives 33 and is refused; 4.6 gives 46 and passes if the profile is core.
            if (major * 10 + minor < 41 || !core)
                s.glProblem = "the plugin needs OpenGL 4.1 core, and OBS's context is OpenGL " + version;
            else if (!gl::ensureGlApi())
                s.glProblem = "OpenGL entry points the plugin host needs cannot be found";
        }
        if (s.glProblem.empty())
            say(LOG_INFO, "running " + s.library->info().name + " (" + s.pluginPath + ") on OpenGL " + version);
    }
    if (!s.glProblem.empty()) {
        sayPassThrough(s.glProblem);
        return false;
    }
    // A context that passes can still be refused for this filter once `failed` is set.
    return !failed;
}

void Filter::render() {
    obs_source_t* target = obs_filter_get_target(self);
    obs_source_t* parent = obs_filter_get_parent(self);
    const std::uint32_t cx = target ? obs_source_get_base_width(target) : 0;
    const std::uint32_t cy = target ? obs_source_get_base_height(target) : 0;
    // Skipping the video filter lets OBS draw the source without this filter; a zero size also
    // lands here.
    if (!target || !parent || cx == 0 || cy == 0 || !ready()) {
        obs_source_skip_video_filter(self);
        return;
    }
    // A further render in the same frame shows the frame already made.
    if (renderedTick == ticks && output && cx == width && cy == height) {
        draw(output);
        return;
    }
    if (!drawInput(target, parent, cx, cy)) {
        obs_source_skip_video_filter(self);
        return;
    }
    // When `runPlugin` fails only because the input has no GL name, `failed` stays false and the
    // next frame tries again.
    if (!prepareOutput(cx, cy) || !runPlugin()) {
        // Never a black or frozen picture: the source as it is.
        draw(gs_texrender_get_texture(input));
        // After a refusal, `ready` returns false from then on, so the plugin and its textures are
        // freed at once.
        if (failed) releaseGl();
        return;
    }
    renderedTick = ticks;
    draw(output);
}

bool Filter::drawInput(obs_source_t* target, obs_source_t* parent, std::uint32_t cx, std::uint32_t cy) {
    // Made once and reset each frame. Blending ONE/ZERO copies the source's pixels, alpha
    // included, instead of mixing them with the cleared black.
    if (!input) input = gs_texrender_create(GS_RGBA_UNORM, GS_ZS_NONE);
    if (!input) return false;
    gs_texrender_reset(input);
    gs_blend_state_push();
    gs_blend_function(GS_BLEND_ONE, GS_BLEND_ZERO);
    bool drawn = false;
    if (gs_texrender_begin(input, cx, cy)) {
        struct vec4 clear;
        vec4_zero(&clear);
        gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
        // Rows bottom-up, as OpenGL and the plugin have them.
        gs_ortho(0.0f, static_cast<float>(cx), static_cast<float>(cy), 0.0f, -100.0f, 100.0f);
        const std::uint32_t flags = obs_source_get_output_flags(target);
        // A parent with neither custom draw nor async video is drawn by
        // `obs_source_default_render`; any other source goes through `obs_source_video_render`.
        if (target == parent && !(flags & OBS_SOURCE_CUSTOM_DRAW) && !(flags & OBS_SOURCE_ASYNC))
            obs_source_default_render(target);
        else
            obs_source_video_render(target);
        gs_texrender_end(input);
        drawn = true;
    }
    // The pop runs even when `gs_texrender_begin` fails, so OBS's blend state always comes back as
    // it was.
    gs_blend_state_pop();
    return drawn;
}

bool Filter::prepareOutput(std::uint32_t cx, std::uint32_t cy) {
    // The same size keeps the texture, the framebuffer and the instance's size.
    if (output && cx == width && cy == height) return true;
    // The old framebuffer is deleted before the texture it is built around.
    deleteFramebuffer(outputFramebuffer);
    outputFramebuffer = 0;
    if (output) gs_texture_destroy(output);
    output = gs_texture_create(cx, cy, GS_RGBA_UNORM, 1, nullptr, GS_RENDER_TARGET);
    if (!output) {
        failed = true;
        sayPassThrough("OBS could not make a " + std::to_string(cx) + "x" + std::to_string(cy) + " texture");
        return false;
    }
    std::string problem;
    // Under the OpenGL device, `gs_texture_get_obj` points at the texture's GL name.
    const auto* name = static_cast<const std::uint32_t*>(gs_texture_get_obj(output));
    GlState state;
    // `makeFramebuffer` binds objects of its own, so the state is saved around it to keep libobs'
    // record of bindings true.
    state.save();
    outputFramebuffer = name ? makeFramebuffer(*name, problem) : 0;
    state.restore();
    if (!outputFramebuffer) {
        failed = true;
        sayPassThrough(problem.empty() ? "the output texture has no OpenGL name" : problem);
        return false;
    }
    // A new size: the instance follows (resize), or starts at it.
    if (instance) {
        state.save();
        GlState::handToPlugin(outputFramebuffer, static_cast<int>(cx), static_cast<int>(cy));
        instance->resize(static_cast<int>(cx), static_cast<int>(cy));
        state.restore();
    }
    // The size is stored only once texture, framebuffer and resize have all succeeded.
    width = cx;
    height = cy;
    return true;
}

bool Filter::runPlugin() {
    Shared& s = shared();
    const auto& parameters = s.library->parameters();
    const auto* inputName = static_cast<const std::uint32_t*>(gs_texture_get_obj(gs_texrender_get_texture(input)));
    if (!inputName) return false;

    GlState state;
    state.save();
    // From here on the plugin sees only the contract's state; the restore after the `try` runs
    // whether the frame succeeds or throws.
    GlState::handToPlugin(outputFramebuffer, static_cast<int>(width), static_cast<int>(height));
    bool ok = true;
    try {
        if (!instance) {
            instance = std::make_unique<fxhost::Instance>(*s.library, static_cast<int>(width), static_cast<int>(height));
            // NaN never equals any value, so a new instance gets every numeric parameter sent on
            // its first frame once `base` holds a value.
            applied.assign(parameters.size(), std::nanf(""));
            appliedText.assign(parameters.size(), std::string());
            base.assign(parameters.size(), std::nanf(""));
            {
                std::lock_guard<std::mutex> guard(lock);
                // Forcing `changed` copies the current settings into the fresh `base` and texts,
                // even when nothing changed since `update`.
                changed = true;
            }
            clockNanoseconds = kit::FrameClockHook::realNanoseconds();
            // Handed again because the instance's constructor may have changed the bindings.
            GlState::handToPlugin(outputFramebuffer, static_cast<int>(width), static_cast<int>(height));
        }
        // Settings and presses since the last frame.
        std::vector<bool> pressed;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (changed) {
                for (std::size_t i = 0; i < parameters.size() && i < pending.numbers.size(); ++i) {
                    const fxhost::ParameterInfo& p = parameters[i];
                    // Events are never taken from settings; they reach the plugin only as presses.
                    if (p.isEvent()) continue;
                    if (p.isText()) {
                        // A text is sent only when it differs from the last one sent; numbers go
                        // into `base` and reach the plugin after modulation.
                        if (pending.texts[i] != appliedText[i]) instance->set(p.name, pending.texts[i]);
                        appliedText[i] = pending.texts[i];
                    } else {
                        base[i] = pending.numbers[i];
                    }
                }
                changed = false;
            }
            if (rowsChanged) {
                setRows(pendingRows);
                rowsChanged = false;
            }
            followTempo = pendingFollowTempo;
            // The swap takes this frame's presses and leaves an all-false list, so a press made
            // during the frame counts for the next one.
            pressed.swap(presses);
            presses.assign(parameters.size(), false);
        }
        // The panel's values, moved by the sound; a beat presses events.
        std::vector<float> values = base;
        modulate(parameters, values, pressed);
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            const fxhost::ParameterInfo& p = parameters[i];
            // NaN values (not yet set) and values equal to the last ones sent are skipped, so
            // `setIndex` runs only on a change.
            if (p.isEvent() || p.isText() || std::isnan(values[i]) || values[i] == applied[i]) continue;
            instance->setIndex(p.index, values[i]);
            applied[i] = values[i];
        }
        for (std::size_t i = 0; i < pressed.size(); ++i)
            if (pressed[i]) {
                // An event is held at 1 for this one frame; `releases` puts it back to 0 after
                // `processRaw`.
                instance->setIndex(parameters[i].index, 1.0f);
                releases.push_back(parameters[i].index);
                pressTime[i].store(obs_get_video_frame_time());
                ++pressCount[i];
            }

        // The sound's tempo: the bar phase four beats to the bar.
        if (followTempo) instance->setBeat(static_cast<float>(tempo.bpm()), static_cast<float>(tempo.barPhase()));

        prepareInput(*inputName);
        // The texture's size is given both as its size and as its hardware size, because the
        // texture has exactly the source's size.
        const ffgl::FFGLTextureStruct texture{width, height, width, height, *inputName};
        fxhost::ProcessRecord record(texture, outputFramebuffer);
        // While `processRaw` runs, the plugin's clock reads `clockNanoseconds`; the catch below
        // releases it too.
        kit::FrameClockHook::hold(clockNanoseconds);
        const std::uint32_t answer = instance->processRaw(&record.record);
        kit::FrameClockHook::release();
        for (std::uint32_t index : releases) instance->setIndex(index, 0.0f);
        releases.clear();
        // What the plugin holds now, for anyone who asks.
        for (std::size_t i = 0; i < parameters.size(); ++i)
            if (!parameters[i].isText()) readBack[i].store(instance->get(parameters[i].name), std::memory_order_relaxed);
        readBackValid.store(true, std::memory_order_release);
        if (answer != ffgl::kSuccess) {
            ok = false;
            sayPassThrough("the plugin refused to draw a frame");
        }
    } catch (const std::exception& e) {
        // Only `std::exception` is caught; on any of them the frame fails and `failed` is set
        // after the restore.
        kit::FrameClockHook::release();
        ok = false;
        sayPassThrough(e.what());
    }
    state.restore();
    if (!ok) failed = true;
    return ok;
}

void Filter::setRows(const std::vector<kit::Modulation>& rows) {
    const auto same = [](const kit::Modulation& a, const kit::Modulation& b) {
        return a.source == b.source && a.parameter == b.parameter;
    };
    // The rows are the same when each one names the same source and parameter, in the same order;
    // amount and smoothing are not compared.
    bool sameRows = rows.size() == requestedRows.size();
    for (std::size_t i = 0; sameRows && i < rows.size(); ++i) sameRows = same(rows[i], requestedRows[i]);
    if (sameRows) {
        // The same rows, another amount or smoothing: each keeps its state.
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rowInSet[i] >= 0) modulation.replace(static_cast<std::size_t>(rowInSet[i]), rows[i], targets);
    } else {
        modulation.clear();
        rowInSet.assign(rows.size(), -1);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // A non-empty note means the set refused the row; it is logged, and the row stays at
            // -1 so `replace` skips it.
            const std::string note = modulation.add(rows[i], targets);
            if (note.empty())
                rowInSet[i] = static_cast<int>(modulation.rows().size()) - 1;
            else
                say(LOG_WARNING, "a sound modulation is left out: " + note);
        }
    }
    requestedRows = rows;
}

void Filter::modulate(const std::vector<fxhost::ParameterInfo>& parameters, std::vector<float>& values,
                      std::vector<bool>& pressed) {
    // These stores feed `heard` for the procedures.
    const kit::SoundFeatures features = sound.features(os_gettime_ns());
    hearing.store(sound.hearing());
    level.store(features.level);
    onsets.store(features.onsets);
    bpm.store(features.bpm);
    // `dt` is the sum of every tick since the plugin's last frame, and it is cleared so the next
    // frame starts from zero.
    const double dt = frameSeconds;
    frameSeconds = 0.0;
    // The beat position advances with the frame's time step; a new onset
    // is a beat heard (counted even while the tempo is not followed, so
    // choosing "Follow the sound" later starts from the next one).
    tempo.advance(dt);
    // If the onset count drops, the mark follows it down so the next rise is noticed. From a mark
    // of 5, a count of 7 gives one `soundBeat`, not two.
    if (features.onsets < followedOnsets) followedOnsets = features.onsets;
    if (followTempo && features.onsets > followedOnsets) tempo.soundBeat(features.bpm);
    followedOnsets = features.onsets;
    // A NaN value (not yet set) keeps the target's previous base.
    for (std::size_t i = 0; i < parameters.size() && i < targets.size(); ++i)
        if (!std::isnan(values[i])) targets[i].base = values[i];
    // Every frame, rows or not: the set counts the onsets it has seen.
    const kit::ModulationOutput out = modulation.apply(targets, features, dt);
    for (const kit::ModulatedValue& v : out.values)
        for (std::size_t i = 0; i < parameters.size(); ++i)
            if (parameters[i].name == v.parameter) values[i] = static_cast<float>(v.value);
    for (const std::string& event : out.events)
        for (std::size_t i = 0; i < parameters.size() && i < pressed.size(); ++i)
            if (parameters[i].name == event) pressed[i] = true;
}

void Filter::draw(gs_texture_t* texture) {
    // A null texture draws nothing.
    if (!texture) return;
    gs_effect_t* effect = obs_get_base_effect(OBS_EFFECT_DEFAULT);
    gs_eparam_t* image = gs_effect_get_param_by_name(effect, "image");
    const bool srgb = gs_framebuffer_srgb_enabled();
    // sRGB writes are turned off for this draw and put back as they were afterwards.
    gs_enable_framebuffer_srgb(false);
    gs_effect_set_texture(image, texture);
    while (gs_effect_loop(effect, "Draw"))
        gs_draw_sprite(texture, GS_FLIP_V, gs_texture_get_width(texture), gs_texture_get_height(texture));
    gs_enable_framebuffer_srgb(srgb);
}

}  // namespace obsfilter
