/*
 * Prints warnings and a one-line progress bar on standard error, sharing one lock and a flag that
 * says whether the bar's line is on screen. A warning erases that line first, and the next update
 * draws the bar again below the warning. finish ends the bar's line with a newline, and the
 * destructor calls it.
 */
#include "tools/kit/console.h"

#include <unistd.h>

#include <cstdio>

namespace kit {

namespace {
std::mutex consoleLock;
bool barOnScreen = false;

std::string clock(double seconds) {
    // Negative times, such as the -1 passed while no rate is known, and anything past 99:59:59
    // print as --:--.
    if (seconds < 0.0 || seconds > 359999.0) return "--:--";
    // Rounds to the nearest second: 59.6 s prints as 1:00.
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof(text), "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
    else
        std::snprintf(text, sizeof(text), "%ld:%02ld", s / 60, s % 60);
    return text;
}
}  // namespace

void printWarning(const std::string& text) {
    std::lock_guard<std::mutex> lock(consoleLock);
    // \r\033[K returns to column 0 and erases the line, so the warning replaces the bar instead of
    // being appended to it.
    if (barOnScreen) std::fputs("\r\033[K", stderr);
    std::fprintf(stderr, "caldrift-render: warning: %s\n", text.c_str());
    std::fflush(stderr);
}

Progress::Progress(long total, bool enabled)
    : frameTotal(total), active(enabled && ::isatty(2) == 1), begin(std::chrono::steady_clock::now()) {}

Progress::~Progress() { finish(); }

void Progress::update(long done) {
    if (!active) return;
    const auto now = std::chrono::steady_clock::now();
    const bool last = frameTotal > 0 && done >= frameTotal;
    // Redraws at most every 100 ms, but the last frame always draws, so the bar ends full.
    if (drawn && !last && now - lastDraw < std::chrono::milliseconds(100)) return;
    lastDraw = now;
    drawn = true;
    const double elapsed = std::chrono::duration<double>(now - begin).count();
    const double rate = elapsed > 0.0 ? static_cast<double>(done) / elapsed : 0.0;
    char line[160];
    if (frameTotal > 0) {
        const int cells = 28;
        // Example: 50 of 200 frames fills 7 of 28 cells; more frames done than the total is capped
        // at 28 cells.
        const int filled = static_cast<int>(static_cast<double>(cells) * static_cast<double>(done) /
                                            static_cast<double>(frameTotal));
        std::string bar(static_cast<std::size_t>(filled > cells ? cells : filled), '#');
        bar.resize(cells, '.');
        const double left = rate > 0.0 ? static_cast<double>(frameTotal - done) / rate : -1.0;
        std::snprintf(line, sizeof(line), "[%s] %ld/%ld frames  %.1f fps  %s left", bar.c_str(), done,
                      frameTotal, rate, clock(left).c_str());
    } else {
        std::snprintf(line, sizeof(line), "%ld frames  %.1f fps  %s elapsed", done, rate, clock(elapsed).c_str());
    }
    std::lock_guard<std::mutex> lock(consoleLock);
    std::fprintf(stderr, "\r\033[K%s", line);
    std::fflush(stderr);
    barOnScreen = true;
}

void Progress::finish() {
    // With nothing drawn there is no line to end, so a second call or the destructor adds no blank
    // line.
    if (!active || !drawn) return;
    std::lock_guard<std::mutex> lock(consoleLock);
    std::fputs("\n", stderr);
    std::fflush(stderr);
    barOnScreen = false;
    drawn = false;
}

}  // namespace kit
