#pragma once
// Numbers to and from text that mean the same under every locale. Once Qt has started, the C library follows
// the user's LC_NUMERIC (a decimal comma under de_DE.UTF-8), and strtod, printf("%f") and every library that
// calls them read "0.9" as 0 and write "0,9". Files, settings, saved states, keys and digests take their
// numbers from here; only text shown to the user may follow the user's locale.
#include <locale.h>

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace qv {

// As printf's "%.<precision>g" writes the number in the C locale ("%.17g" round-trips a double).
inline std::string generalText(double v, int precision) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, precision);
  return std::string(buffer, result.ptr);
}

// As printf's "%.<decimals>f" writes the number in the C locale.
inline std::string fixedText(double v, int decimals) {
  char buffer[400];  // the largest double has 309 digits before the point
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, decimals);
  return result.ec == std::errc() ? std::string(buffer, result.ptr) : generalText(v, 17);
}

// The number the text starts with, in C syntax ("0.5", "-1e3", "+2", "inf"); `used` tells how many characters
// it took. Leading white space is not skipped. Nothing when the text does not start with a number, or when
// the number is beyond a double (then `used` still tells its length).
inline std::optional<double> leadingNumber(std::string_view text, size_t* used = nullptr) {
  size_t skip = 0;
  if (!text.empty() && text.front() == '+') skip = 1;  // from_chars takes a '-' but no '+'
  if (skip && text.size() > 1 && (text[1] == '-' || text[1] == '+')) return std::nullopt;
  double value = 0;
  const auto result = std::from_chars(text.data() + skip, text.data() + text.size(), value);
  if (result.ec == std::errc::invalid_argument) return std::nullopt;
  if (used) *used = size_t(result.ptr - text.data());
  if (result.ec != std::errc()) return std::nullopt;
  return value;
}

// While it lives, the C library reads and writes numbers on this thread as in the C locale, whatever the
// process's locale: for libraries that call strtod or printf inside (libplist). Per thread (uselocale), so
// other threads and the user's text are untouched.
class CNumbersOnThisThread {
 public:
  CNumbersOnThisThread() : previous_(uselocale(c())) {}
  ~CNumbersOnThisThread() { uselocale(previous_); }
  CNumbersOnThisThread(const CNumbersOnThisThread&) = delete;
  CNumbersOnThisThread& operator=(const CNumbersOnThisThread&) = delete;

 private:
  static locale_t c() {
    static const locale_t made = newlocale(LC_ALL_MASK, "C", locale_t(0));  // kept for the process's life
    return made;
  }
  locale_t previous_;
};

}  // namespace qv
