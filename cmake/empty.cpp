// The shared libraries are made of the subsystem archives; CMake needs one source.
