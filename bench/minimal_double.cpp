// The shortest text that reads back as the same double, for the minimal
// loop: the C++ library's to_chars, which C lacks.
#include <charconv>
#include <cstddef>

extern "C" size_t minimal_shortest_double(char *dst, double v) {
  return static_cast<size_t>(std::to_chars(dst, dst + 32, v).ptr - dst);
}
