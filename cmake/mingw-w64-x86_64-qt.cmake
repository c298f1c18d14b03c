# Cross-compiling Qt itself for 64-bit Windows: the same compilers as the project's own toolchain
# file, but with the compiler's runtime (libgcc_s_seh, libstdc++, libwinpthread) as DLLs. Qt
# supports its static runtime only in static builds; shared Qt DLLs each carrying a copy of
# libstdc++ would be a configuration nobody tests.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)
set(CMAKE_EXE_LINKER_FLAGS_INIT "")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "")
set(ZLIB_USE_STATIC_LIBS OFF)
