// One line per call to standard error: the program's console. Later layers use
// it for their fixed labels ("getWeekHours error:", ...). Tests capture the lines
// with ScopedLogCapture instead of reading standard error.
//
//   log::error("Failed to load day entries:", err.message);
//   // stderr: "[error] Failed to load day entries: relation does not exist"
#pragma once

#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tallyden {

enum class LogLevel { kDebug, kInfo, kWarn, kError };

std::string_view to_string(LogLevel level);

struct LogLine {
  LogLevel level;
  std::string text;
};

namespace log {

// Writes `parts` joined by single spaces as one line. Thread-safe.
void write(LogLevel level, std::initializer_list<std::string_view> parts);

inline void debug(auto&&... parts) {
  write(LogLevel::kDebug, {std::string_view(parts)...});
}
inline void info(auto&&... parts) {
  write(LogLevel::kInfo, {std::string_view(parts)...});
}
inline void warn(auto&&... parts) {
  write(LogLevel::kWarn, {std::string_view(parts)...});
}
inline void error(auto&&... parts) {
  write(LogLevel::kError, {std::string_view(parts)...});
}

}  // namespace log

// While alive, every line goes to this capture instead of standard error.
// Captures nest; the innermost one receives the lines.
class ScopedLogCapture {
 public:
  ScopedLogCapture();
  ~ScopedLogCapture();
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  [[nodiscard]] std::vector<LogLine> lines() const;
  // The texts of the captured lines, without levels.
  [[nodiscard]] std::vector<std::string> texts() const;
  // True when some captured line contains `needle`.
  [[nodiscard]] bool contains(std::string_view needle) const;
  void clear();

 private:
  friend void log::write(LogLevel, std::initializer_list<std::string_view>);
  void add(LogLevel level, std::string text);

  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
  ScopedLogCapture* previous_;
};

}  // namespace tallyden
