#pragma once

// Put before every file of the course by the build: the course is plain
// functions from requests to answers, and a file of it that names Asio or
// Beast does not build.
#pragma GCC poison asio beast
