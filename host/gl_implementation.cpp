// The names of the GL implementations a program may ask for, the same on
// every platform (what each one is, and whether it is there, is the
// platform's own file: gl_implementation_egl.cpp, gl_implementation_wgl.cpp).
#include "host/gl_implementation.h"

namespace fxhost {

const std::vector<std::string>& glImplementationNames() {
    static const std::vector<std::string> names = {"llvmpipe", "zink", "softpipe", "virgl", "default"};
    return names;
}

bool isGlImplementationName(const std::string& name) {
    for (const std::string& n : glImplementationNames())
        if (n == name) return true;
    return false;
}

std::string glImplementationChoices() { return "llvmpipe, zink, softpipe, virgl or default"; }

}  // namespace fxhost
