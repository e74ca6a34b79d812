#pragma once
// Whether OpenGL rasterises on the CPU, from the renderer string a GL context reports. Toolkit-free.

#include <string_view>

namespace orvane::shell {

// GL_RENDERER names Mesa's llvmpipe ("llvmpipe (LLVM 15.0.6, 256 bits)"), which draws with the CPU and
// compiles every shader with LLVM the first time it is used; so does a driver layered over it (zink over
// lavapipe, virgl over a host's llvmpipe). The same test as GTK's own (4.13.8 and later) before it takes
// one of its GL renderers: a hardware driver's string never names llvmpipe. Pure; any thread.
bool is_software_gl(std::string_view gl_renderer);

}  // namespace orvane::shell
