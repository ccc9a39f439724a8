#pragma once
// What a tool tells the person at the terminal: warnings and the
// progress bar on standard error. The bar is drawn only when standard error
// is a terminal, and a warning first clears the bar's line.
#include <chrono>
#include <mutex>
#include <string>

namespace kit {

void printWarning(const std::string& text);

class Progress {
public:
    // total: frames to render (preroll included); <= 0 when unknown.
    Progress(long total, bool enabled);
    ~Progress();
    void update(long done);
    void setTotal(long total) { frameTotal = total; }
    void finish();

private:
    long frameTotal;
    bool active;
    std::chrono::steady_clock::time_point begin;
    std::chrono::steady_clock::time_point lastDraw;
    bool drawn = false;
};

}  // namespace kit
