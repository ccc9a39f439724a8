/*
 * Supplies LiveSound's sources and runs it. FileSamples pipes the video's first sound track
 * through ffmpeg, and CaptureSamples, built only with CALDRIFT_LIVE_CAPTURE, reads the default
 * PortAudio input; both mix to mono. The LiveSound constructor checks the source, opens it and,
 * outside scripted runs, starts a worker thread in run(); scripted runs instead pull samples
 * through advanceTo. The analyser, `ended` and `reason` change only under `lock`, which
 * features(), lost() and lostMessage() take too; the destructor sets `stopping`, ends a blocked
 * read, then joins.
 */
#include "tools/live/live_sound.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/host.h"

#ifdef CALDRIFT_LIVE_CAPTURE
#include <fcntl.h>
#include <portaudio.h>
#include <unistd.h>
#endif

namespace live {

namespace {

// The video's first sound track, as 48 kHz stereo floats averaged to mono
// (ffmpeg mixes any other layout to stereo first).
class FileSamples : public SampleSource {
public:
    // Throws when ffmpeg cannot be found. `realTime` adds -re so ffmpeg delivers at playback
    // speed; scripted runs read as fast as they ask.
    FileSamples(const std::string& path, bool realTime) {
        const std::string ffmpeg = imageio::findExecutable("ffmpeg");
        if (ffmpeg.empty()) throw fxhost::HostError("ffmpeg is needed for the video's sound (Debian ffmpeg)");
        std::vector<std::string> args = {"-nostdin", "-hide_banner", "-loglevel", "error"};
        if (realTime) args.push_back("-re");
        // Relative paths get "./" in front, so a file name beginning with "-" is not read as an
        // ffmpeg option.
        const std::string file = !path.empty() && path[0] == '/' ? path : "./" + path;
        // Takes the first sound stream only, drops video and writes raw 32-bit little-endian
        // floats, two channels at 48 kHz, to standard output.
        args.insert(args.end(), {"-i", file, "-map", "0:a:0", "-vn", "-ac", "2", "-ar", "48000", "-f", "f32le", "-"});
        process.start(ffmpeg, args, false, true);
    }
    // `count` mono samples need twice as many stereo floats: 480 samples read 960 floats, 3840
    // bytes.
    bool read(float* mono, std::size_t count) override {
        stereo.resize(count * 2);
        if (!process.readExactly(stereo.data(), stereo.size() * sizeof(float))) {
            const int status = process.wait();
            // Status 0, or 128 + 9 for a child ended by signal 9, counts as the end of the sound;
            // any other status throws with ffmpeg's last error line.
            if (status != 0 && status != 128 + 9) {
                std::string why = process.lastErrorLine();
                throw fxhost::HostError(why.empty() ? "ffmpeg ended with status " + std::to_string(status) : why);
            }
            return false;
        }
        // Each mono sample is the mean of the left and right samples.
        for (std::size_t i = 0; i < count; ++i) mono[i] = 0.5f * (stereo[2 * i] + stereo[2 * i + 1]);
        return true;
    }
    void stop() override { process.stop(); }
    // Returning true tells run() to reopen the file when it ends, so the sound loops with the
    // video.
    bool loops() const override { return true; }

private:
    imageio::ChildProcess process;
    std::vector<float> stereo;
};

#ifdef CALDRIFT_LIVE_CAPTURE
// PortAudio's ALSA and JACK back ends write dozens of lines about every
// device they probe and do not find straight to stderr; while they probe,
// stderr goes to /dev/null, so that what the person reads is our one line.
class QuietStderr {
public:
    // Flushes pending output first so it is written before stderr moves; if /dev/null cannot be
    // opened, stderr stays as it was.
    QuietStderr() {
        std::fflush(stderr);
        saved = ::dup(2);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, 2);
            ::close(null);
        }
    }
    // Flushes what PortAudio wrote into /dev/null, then puts the saved stderr back.
    ~QuietStderr() {
        std::fflush(stderr);
        if (saved >= 0) {
            ::dup2(saved, 2);
            ::close(saved);
        }
    }

private:
    int saved = -1;
};

// The default capture device, read with PortAudio's blocking calls on the
// sound thread (no work in PortAudio's own callback thread).
class CaptureSamples : public SampleSource {
public:
    CaptureSamples() {
        // stderr stays quiet for the whole constructor, until `quiet` goes out of scope.
        QuietStderr quiet;
        PaError e = Pa_Initialize();
        if (e != paNoError) throw fxhost::HostError(std::string("sound capture: ") + Pa_GetErrorText(e));
        initialised = true;
        const PaDeviceIndex device = Pa_GetDefaultInputDevice();
        if (device == paNoDevice) {
            Pa_Terminate();
            initialised = false;
            throw fxhost::HostError("no sound capture device found (PortAudio lists none)");
        }
        const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
        // Stereo when the device has two or more input channels, else mono.
        channels = info && info->maxInputChannels >= 2 ? 2 : 1;
        PaStreamParameters in {};
        in.device = device;
        in.channelCount = channels;
        in.sampleFormat = paFloat32;
        in.suggestedLatency = info ? info->defaultLowInputLatency : 0.02;
        // 480 frames per buffer is 10 ms at 48 kHz; no callback puts the stream in blocking mode
        // for Pa_ReadStream.
        e = Pa_OpenStream(&stream, &in, nullptr, LiveSound::kSampleRate, 480, paNoFlag, nullptr, nullptr);
        if (e == paNoError) e = Pa_StartStream(stream);
        // A throwing constructor runs no destructor, so the stream and PortAudio are released here
        // before the throw.
        if (e != paNoError) {
            if (stream) Pa_CloseStream(stream);
            Pa_Terminate();
            initialised = false;
            throw fxhost::HostError(std::string("cannot open the sound capture device: ") + Pa_GetErrorText(e));
        }
    }
    ~CaptureSamples() override {
        QuietStderr quiet;
        if (stream) {
            Pa_StopStream(stream);
            Pa_CloseStream(stream);
        }
        if (initialised) Pa_Terminate();
    }
    bool read(float* mono, std::size_t count) override {
        interleaved.resize(count * static_cast<std::size_t>(channels));
        const PaError e = Pa_ReadStream(stream, interleaved.data(), static_cast<unsigned long>(count));
        // An input overflow, where some input was dropped, is tolerated and the buffer is used.
        if (e != paNoError && e != paInputOverflowed)
            throw fxhost::HostError(std::string("sound capture stopped: ") + Pa_GetErrorText(e));
        for (std::size_t i = 0; i < count; ++i)
            mono[i] = channels == 2 ? 0.5f * (interleaved[2 * i] + interleaved[2 * i + 1]) : interleaved[i];
        // The capture never ends by itself; a stopped device throws instead.
        return true;
    }

private:
    bool initialised = false;
    PaStream* stream = nullptr;
    int channels = 1;
    std::vector<float> interleaved;
};
#endif

}  // namespace

// Asks ffprobe for the index of the first sound stream; true only when ffprobe exits with 0 and
// prints a digit. No ffprobe or an empty path gives false.
bool hasSoundTrack(const std::string& path) {
    const std::string ffprobe = imageio::findExecutable("ffprobe");
    if (ffprobe.empty() || path.empty()) return false;
    imageio::ChildProcess probe;
    const std::string file = path[0] == '/' ? path : "./" + path;
    probe.start(ffprobe, {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=index", "-of", "csv=p=0", file},
                false, true);
    const std::string text = probe.readAll();
    return probe.wait() == 0 && text.find_first_of("0123456789") != std::string::npos;
}

bool soundCaptureBuilt() {
#ifdef CALDRIFT_LIVE_CAPTURE
    return true;
#else
    return false;
#endif
}

// Any source other than "video" or "capture" throws, and a video without a sound track throws
// before ffmpeg is started.
LiveSound::LiveSound(const std::string& from, const std::string& file, bool scriptedRun,
                     const kit::SoundSettings& settings)
    : source(from), path(file), scripted(scriptedRun), analyser(kSampleRate, settings) {
    if (source == "video") {
        if (!hasSoundTrack(path)) throw fxhost::HostError("'" + path + "' has no sound track");
        what = "the video's sound";
    } else if (source == "capture") {
        if (!soundCaptureBuilt())
            throw fxhost::HostError("sound capture is not built in (it needs PortAudio, Debian portaudio19-dev)");
        what = "the capture device";
    } else {
        throw fxhost::HostError("unknown sound source '" + source + "'");
    }
    samples = open();
    // The worker starts last, once `samples` is open.
    if (!scripted) worker = std::thread([this] { run(); });
}

// `stopping` is set first so run() returns after its current read; stop() under the lock ends a
// read blocked on ffmpeg's pipe, which run() makes without holding the lock.
LiveSound::~LiveSound() {
    stopping = true;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (samples) samples->stop();
    }
    if (worker.joinable()) worker.join();
}

std::unique_ptr<SampleSource> LiveSound::open() {
    // Live runs read the video's sound at playback speed, scripted runs without -re.
    if (source == "video") return std::make_unique<FileSamples>(path, !scripted);
#ifdef CALDRIFT_LIVE_CAPTURE
    if (source == "capture") return std::make_unique<CaptureSamples>();
#endif
    throw fxhost::HostError("sound capture is not built in");
}

// Seconds 1.0 gives want = 48000; from fed = 0 that is ten blocks of at most 4800 samples (100
// ms). A read returning false reopens the source and tries again; an error sets `ended` and stops
// all further feeding.
void LiveSound::advanceTo(double seconds) {
    if (!scripted) return;
    const long long want = std::llround(seconds * kSampleRate);
    while (fed < want && !ended) {
        const std::size_t count = static_cast<std::size_t>(std::min<long long>(want - fed, 4800));
        block.resize(count);
        try {
            if (!samples->read(block.data(), count)) {
                samples = open();  // the video loops, and its sound with it
                continue;
            }
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> guard(lock);
            ended = true;
            reason = e.what();
            return;
        }
        std::lock_guard<std::mutex> guard(lock);
        analyser.feed(block.data(), count);
        fed += static_cast<long long>(count);
    }
}

// Worker loop: reads 10 ms blocks without the lock so features() is not held up by a slow read,
// then feeds the analyser under it. Returns on stopping, on an error, or at the end of a source
// that does not loop.
void LiveSound::run() {
    std::vector<float> buffer(480);  // 10 ms
    while (!stopping) {
        bool got = false;
        try {
            got = samples->read(buffer.data(), buffer.size());
        } catch (const std::exception& e) {
            // An error while stopping comes from stop() ending the read and is not recorded.
            if (stopping) return;
            std::lock_guard<std::mutex> guard(lock);
            ended = true;
            reason = e.what();
            return;
        }
        if (stopping) return;
        std::lock_guard<std::mutex> guard(lock);
        if (got) {
            analyser.feed(buffer.data(), buffer.size());
            continue;
        }
        if (!samples->loops()) {
            ended = true;
            reason = "the sound ended";
            return;
        }
        try {
            // Reopening happens under the lock, so features() waits while ffmpeg restarts.
            samples = open();
        } catch (const std::exception& e) {
            ended = true;
            reason = e.what();
            return;
        }
    }
}

// Returns a copy taken under the lock, so the caller never sees the worker's analysis half done.
kit::SoundFeatures LiveSound::features() const {
    std::lock_guard<std::mutex> guard(lock);
    return analyser.features();
}

void LiveSound::setSettings(const kit::SoundSettings& settings) {
    std::lock_guard<std::mutex> guard(lock);
    analyser.setSettings(settings);
}

bool LiveSound::lost() const {
    std::lock_guard<std::mutex> guard(lock);
    return ended;
}

std::string LiveSound::lostMessage() const {
    std::lock_guard<std::mutex> guard(lock);
    return reason;
}

}  // namespace live
