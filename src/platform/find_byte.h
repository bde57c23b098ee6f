#pragma once
// The first `byte` in [data, data + size), or null: memchr, except where the
// C runtime's memchr looks at one byte at a time. Windows' msvcrt.dll (which
// mingw-w64 programs use) and Wine's copy of it do, about twenty times slower
// than glibc's; a page read is searched whole several times (for a zero
// byte, for "%", for "&"), so there the search is done sixteen bytes at a
// time here.
#include <cstddef>
#include <cstring>

#if defined(_WIN32) && defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvani::platform {

inline const char* find_byte(const char* data, std::size_t size, char byte) {
#if defined(_WIN32) && defined(__SSE2__)
  std::size_t i = 0;
  const __m128i wanted = _mm_set1_epi8(byte);
  for (; i + 16 <= size; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const int hits = _mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted));
    if (hits != 0) return data + i + __builtin_ctz(static_cast<unsigned>(hits));
  }
  for (; i < size; ++i)
    if (data[i] == byte) return data + i;
  return nullptr;
#else
  return static_cast<const char*>(std::memchr(data, static_cast<unsigned char>(byte), size));
#endif
}

}  // namespace korvani::platform
