// One false warning of GCC, quieted in one place.
//
// GCC's warnings that look through inlined library code now and then
// report a fault on a path that cannot run: an uninitialised register in
// the AVX-512 intrinsics whose unmasked form passes an undefined one
// through, for one. The build treats warnings as errors, so the one
// statement GCC misjudges is wrapped, with a line saying why, and the
// warning stays on everywhere else:
//
//   // The unmasked form passes an undefined register through.
//   KORVAS_GCC_IGNORE("-Wmaybe-uninitialized")
//   const __m512i v = _mm512_cvtepu8_epi32(bytes);
//   KORVAS_GCC_IGNORE_END
//
// (GCC 12's overlapping copies in `"literal" + std::string` are many and
// are left out for that compiler as a whole, in cmake/Warnings.cmake.)
// clang has none of these warnings and sees nothing.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#define KORVAS_GCC_PRAGMA(text) _Pragma(#text)
#define KORVAS_GCC_IGNORE(warning) _Pragma("GCC diagnostic push") KORVAS_GCC_PRAGMA(GCC diagnostic ignored warning)
#define KORVAS_GCC_IGNORE_END _Pragma("GCC diagnostic pop")
#else
#define KORVAS_GCC_IGNORE(warning)
#define KORVAS_GCC_IGNORE_END
#endif
