#pragma once
// Whether OpenGL on this machine can be drawn by a GPU. Without a DRM render node the user may open
// (a virtual display, a machine without a graphics driver), or with Mesa told to rasterize in
// software, every OpenGL context is Mesa's software rasterizer: drawing through it costs more
// processor time than drawing without it.

namespace vyk::platform {

bool gpu_rendering_available();

}  // namespace vyk::platform
