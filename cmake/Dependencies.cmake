# Libraries from Debian packages (scripts/debian-packages.txt).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
# Inflating streams of known size (images, pack entries, save records).
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(DBUS REQUIRED IMPORTED_TARGET dbus-1)
pkg_check_modules(VORBISFILE REQUIRED IMPORTED_TARGET vorbisfile vorbis ogg)
# FFmpeg's decoders (compressed WAV data; movies).
pkg_check_modules(AVCODEC REQUIRED IMPORTED_TARGET libavcodec libavutil)
# Movies: demuxing, picture conversion and sound resampling.
pkg_check_modules(AVFORMAT REQUIRED IMPORTED_TARGET libavformat libswscale libswresample)
# The encoder that makes the demo's sounds and the tests' and benchmarks' Ogg
# files at build time.
pkg_check_modules(VORBISENC REQUIRED IMPORTED_TARGET vorbisenc)
if(KORVAS_TESTS)
  find_package(GTest REQUIRED)
  # The desktop tests read the picture back from the X server and send it
  # input through XTEST.
  pkg_check_modules(XTEST IMPORTED_TARGET x11 xtst)
endif()
if(KORVAS_BENCH)
  find_package(benchmark REQUIRED)
  pkg_check_modules(PIXMAN IMPORTED_TARGET pixman-1)
  pkg_check_modules(LUA IMPORTED_TARGET lua5.4)
endif()
