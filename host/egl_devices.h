#pragma once
// The EGL devices the headless context is chosen from (Linux). GlContext
// and its device listing take them from the driver; a test may hand them
// its own list instead, to prove that a device number picks that device.
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace fxhost::egl {

// The driver's EGL devices, in its order. Empty (with the reason in `why`)
// when EGL cannot enumerate devices or there are none.
std::vector<EGLDeviceEXT> driverDevices(std::string& why);

// Where GlContext takes its devices from now on; an empty function
// goes back to the driver's list.
using DeviceList = std::function<std::vector<EGLDeviceEXT>(std::string& why)>;
void setDeviceList(DeviceList list);

}  // namespace fxhost::egl
