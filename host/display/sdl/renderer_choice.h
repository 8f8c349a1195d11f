// Which SDL renderer shows the picture.
//
// An accelerated renderer is worth having only where a GPU does the work.
// Under a software OpenGL stack (Mesa's llvmpipe on Xvfb, in virtual machines,
// over remote X) SDL's OpenGL renderer is itself a rasterizer on the CPU: it
// costs several times what SDL's own software renderer does to show the same
// pictures and makes the window appear about 100 ms later. There the software
// renderer is the one to use.
#pragma once

// Whether an OpenGL GL_RENDERER string names a rasterizer that runs on the
// CPU (llvmpipe, softpipe, swrast and the like) rather than a GPU.
bool gl_renderer_is_software(const char* gl_renderer);

// Whether Mesa is told to render OpenGL in software (LIBGL_ALWAYS_SOFTWARE set
// to anything but 0), from that variable's value (nullptr: not set).
bool mesa_forced_software(const char* libgl_always_software);
