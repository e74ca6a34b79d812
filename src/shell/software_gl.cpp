#include "shell/software_gl.hpp"

namespace orvane::shell {

bool is_software_gl(std::string_view gl_renderer) { return gl_renderer.find("llvmpipe") != std::string_view::npos; }

}  // namespace orvane::shell
