// One false warning of GCC, quieted in one place.
//
// GCC's warnings that look through inlined library code (-Wrestrict,
// -Wstringop-overflow, -Wmaybe-uninitialized) now and then report a fault
// on a path that cannot run: GCC 12 sees overlapping copies in
// `"literal" + std::string`, a write past a vector's end while it grows,
// and an uninitialised register in the AVX-512 intrinsics whose unmasked
// form passes an undefined one through. The build treats warnings as
// errors, so the one statement GCC misjudges is wrapped, with a line
// saying why, and the warning stays on everywhere else:
//
//   // GCC 12 sees overlapping copies in this concatenation; there are none.
//   KORVAS_GCC_IGNORE("-Wrestrict")
//   const std::string fmt = "%" + spec;
//   KORVAS_GCC_IGNORE_END
//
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
