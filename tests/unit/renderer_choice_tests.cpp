// Telling a GPU's OpenGL from a rasterizer on the CPU by its GL_RENDERER
// string, as drivers really report them.
#include <gtest/gtest.h>

#include "host/display/sdl/renderer_choice.h"

namespace {

TEST(RendererChoice, SoftwareRasterizersAreToldFromGpus) {
    struct Case {
        const char* gl_renderer;
        bool on_cpu;
    };
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Google SwiftShader", true},
        {"D3D12 (Microsoft Basic Render Driver)", true},
        // GPU drivers built on LLVM name it too; only llvmpipe is the CPU.
        {"AMD Radeon RX 6800 XT (navi21, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"virgl (AMD Radeon RX 580)", false},
        {"SVGA3D; build: RELEASE;  LLVM;", false},
        {"", false},
        {nullptr, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gl_renderer_is_software(c.gl_renderer), c.on_cpu)
            << (c.gl_renderer != nullptr ? c.gl_renderer : "(none)");
    }
}

TEST(RendererChoice, MesaIsForcedToSoftwareByAnyValueButZero) {
    EXPECT_TRUE(mesa_forced_software("1"));
    EXPECT_TRUE(mesa_forced_software("true"));
    EXPECT_FALSE(mesa_forced_software("0"));
    EXPECT_FALSE(mesa_forced_software(""));
    EXPECT_FALSE(mesa_forced_software(nullptr));
}

}  // namespace
