// Compiles the test programs' shared precompiled header (cmake/package.cmake); nothing else.
