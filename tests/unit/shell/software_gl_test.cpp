#include "shell/software_gl.hpp"

#include <gtest/gtest.h>

namespace orvane::shell {
namespace {

TEST(SoftwareGl, OnlyLlvmpipeRendersInSoftware)
{
    struct Case {
        std::string_view renderer;
        bool software;
    };
    for (const Case& c : {
             // Mesa's llvmpipe, as Debian 12's and older releases name it, and drivers layered over it.
             Case{"llvmpipe (LLVM 15.0.6, 256 bits)", true},
             Case{"Gallium 0.4 on llvmpipe (LLVM 3.7, 256 bits)", true},
             Case{"zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))", true},
             Case{"virgl (llvmpipe (LLVM 15.0.6, 256 bits))", true},
             // Hardware drivers, including a virtual GPU over a host's real one.
             Case{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
             Case{"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
             Case{"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
             Case{"virgl (Mesa Intel(R) Xe Graphics (TGL GT2))", false},
             Case{"Mali-G52 (Panfrost)", false},
             Case{"SVGA3D; build: RELEASE;  LLVM;", false},
             Case{"", false},
         })
        EXPECT_EQ(is_software_gl(c.renderer), c.software) << c.renderer;
}

}  // namespace
}  // namespace orvane::shell
