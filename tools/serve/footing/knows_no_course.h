#pragma once

// Put before every file of the footing by the build: the footing serves any
// site, and a file of it that names the course does not build.
#pragma GCC poison course
