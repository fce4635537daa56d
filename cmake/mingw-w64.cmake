# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (the -posix
# compilers: std::thread and std::mutex need winpthread). QM_WINDOWS_PREFIX
# names the folder the Windows builds of the dependencies are installed in
# (scripts/build-windows makes it); nothing is taken from the Linux system's
# own folders, whose headers and libraries are for another system.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QM_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QM_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QM_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QM_MINGW_TRIPLET}-windres)

if(NOT QM_WINDOWS_PREFIX AND DEFINED ENV{QM_WINDOWS_PREFIX})
  set(QM_WINDOWS_PREFIX $ENV{QM_WINDOWS_PREFIX})
endif()
# try_compile projects get the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QM_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH ${QM_WINDOWS_PREFIX} /usr/${QM_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see only Windows libraries.
set(ENV{PKG_CONFIG_LIBDIR} "${QM_WINDOWS_PREFIX}/lib/pkgconfig:/usr/${QM_MINGW_TRIPLET}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# The static OpenSSL and libcurl need these system libraries, which their
# CMake packages do not all name; every program links them.
set(CMAKE_C_STANDARD_LIBRARIES "-lws2_32 -lcrypt32 -lbcrypt -lsecur32 -ladvapi32 -luser32")
set(CMAKE_CXX_STANDARD_LIBRARIES "${CMAKE_C_STANDARD_LIBRARIES}")
