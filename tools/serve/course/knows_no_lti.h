#pragma once

// Put before every file of the course by the build: the course knows the
// LMSs only by what lms.h asks, and a file of it that names the LTI room,
// its store or its platforms does not build.
#pragma GCC poison lti_room lti_store lti_platform launch_tickets
