# Cross build for 64-bit ARM Linux with Debian's cross compiler and the
# arm64 libraries of Debian's multiarch (`make deps-arm64` installs both):
#
#   cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# Programs the build or the tests run (the demo's sound and movie makers,
# the test programs, the engine and tools they start) run under qemu's
# user-mode emulator through the kernel's binfmt handler
# (scripts/arm64-binfmt.sh registers it).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(KORVAS_TRIPLET aarch64-linux-gnu)

set(CMAKE_C_COMPILER ${KORVAS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KORVAS_TRIPLET}-g++)

# The arm64 libraries and headers live beside the host's in the one root.
set(CMAKE_LIBRARY_ARCHITECTURE ${KORVAS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH /usr/${KORVAS_TRIPLET} /)

# pkg-config reads the arm64 .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${KORVAS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# ctest runs the test programs through the emulator even where no binfmt
# handler is registered; their children need the handler.
find_program(KORVAS_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(KORVAS_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVAS_QEMU_AARCH64})
endif()
