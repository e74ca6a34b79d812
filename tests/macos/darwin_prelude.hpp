// Read ahead of every file of the Darwin portability lane (tests/macos/portability.cmake), which compiles
// the code built on macOS with libc++ and glibc's headers in strict POSIX/X-Open mode, so that GNU
// extensions are undeclared, as they are on Darwin. Type-check only.
#pragma once

// What libc++ calls in glibc that glibc declares only for _GNU_SOURCE. Declared for the library's sake
// alone: Darwin's libc++ uses its own C library's forms of these instead.
#include <locale.h>
#include <pthread.h>
#include <stdarg.h>
#include <time.h>
extern "C" {
int vasprintf(char** out, const char* format, va_list arguments);
long long strtoll_l(const char* text, char** end, int base, locale_t locale);
unsigned long long strtoull_l(const char* text, char** end, int base, locale_t locale);
float strtof_l(const char* text, char** end, locale_t locale);
double strtod_l(const char* text, char** end, locale_t locale);
long double strtold_l(const char* text, char** end, locale_t locale);
int pthread_cond_clockwait(pthread_cond_t* condition, pthread_mutex_t* mutex, clockid_t clock,
                           const struct timespec* deadline);
}
// struct tm's BSD fields, which libc++'s chrono formatting sets and Darwin has: glibc names them so only
// in its default mode.
#define tm_zone __tm_zone
#define tm_gmtoff __tm_gmtoff

// The C++ library as configured for this host: libc++ selects its Darwin code by __APPLE__, and that code
// needs Darwin's own C headers. Every standard header is read here, before the platform macros change.
#include <algorithm>
#include <any>
#include <array>
#include <atomic>
#include <barrier>
#include <bit>
#include <bitset>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <cfenv>
#include <cfloat>
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <clocale>
#include <cmath>
#include <compare>
#include <complex>
#include <concepts>
#include <condition_variable>
#include <coroutine>
#include <csetjmp>
#include <csignal>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cuchar>
#include <cwchar>
#include <cwctype>
#include <deque>
#include <exception>
#include <expected>
#include <filesystem>
#include <format>
#include <forward_list>
#include <fstream>
#include <functional>
#include <future>
#include <initializer_list>
#include <iomanip>
#include <ios>
#include <iosfwd>
#include <iostream>
#include <istream>
#include <iterator>
#include <latch>
#include <limits>
#include <list>
#include <locale>
#include <map>
#include <mdspan>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <new>
#include <numbers>
#include <numeric>
#include <optional>
#include <ostream>
#include <print>
#include <queue>
#include <random>
#include <ranges>
#include <ratio>
#include <regex>
#include <scoped_allocator>
#include <semaphore>
#include <set>
#include <shared_mutex>
#include <source_location>
#include <span>
#include <sstream>
#include <stack>
#include <stdexcept>
#include <stop_token>
#include <streambuf>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <valarray>
#include <variant>
#include <vector>
#include <version>

// POSIX interfaces that glibc declares in strict mode but Darwin lacks: read once here, then poisoned, so
// that any use (or a header that would declare them again) is an error.
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>
#pragma GCC poison posix_fadvise posix_fallocate clock_nanosleep timer_create timer_settime sem_timedwait
#pragma GCC poison pthread_mutex_timedlock pthread_barrier_init pthread_spin_init sigtimedwait sigwaitinfo

// From here on the target is Darwin: `#if defined(__linux__)` and `__GLIBC__` branches drop out,
// `__APPLE__` ones are read.
#undef __GLIBC__
#undef __GLIBC_MINOR__
#undef __GNU_LIBRARY__
#undef __linux__
#undef __linux
#undef linux
#undef __gnu_linux__
#define __APPLE__ 1
#define __MACH__ 1
