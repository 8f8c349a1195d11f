#include "host/display/sdl/renderer_choice.h"

#include <cstring>

bool gl_renderer_is_software(const char* gl_renderer) {
    if (gl_renderer == nullptr) return false;
    // Mesa's gallium rasterizers and its classic one, Google's SwiftShader
    // and Windows' fallback adapter, as WSL passes it through.
    static const char* const on_cpu[] = {"llvmpipe",    "softpipe",
                                         "swrast",      "Software Rasterizer",
                                         "SwiftShader", "Microsoft Basic Render"};
    for (const char* name : on_cpu) {
        if (std::strstr(gl_renderer, name) != nullptr) return true;
    }
    return false;
}

bool mesa_forced_software(const char* value) {
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}
