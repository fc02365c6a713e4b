/*
 * Joins the parts of a message into one text and hands it to the innermost live capture or, with a
 * level tag, to standard error. One process-wide mutex guards the pointer to the current capture
 * and is held through delivery, so a capture cannot be unlinked while a line is going into it.
 * Captures form a stack through previous_ and must therefore end in the reverse order of their
 * creation.
 */
#include "runtime/log.h"

#include <cstdio>

namespace tallyden {
namespace {

std::mutex& sink_mutex() {
  static std::mutex mutex;
  return mutex;
}

ScopedLogCapture*& current_capture() {
  static ScopedLogCapture* capture = nullptr;
  return capture;
}

}  // namespace

std::string_view to_string(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug:
      return "debug";
    case LogLevel::kInfo:
      return "info";
    case LogLevel::kWarn:
      return "warn";
    case LogLevel::kError:
      return "error";
  }
  return "?";
}

void log::write(LogLevel level, std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) {
    // Looks at the text so far, not at the position: "" then "a" gives "a", while "a" then ""
    // gives "a" with a trailing space.
    if (!text.empty()) text += ' ';
    text += part;
  }
  // Lock order: this mutex first, then the capture's own mutex_ inside add(). The reading methods
  // take only mutex_, so they cannot deadlock with a writer.
  const std::lock_guard lock(sink_mutex());
  if (ScopedLogCapture* capture = current_capture()) {
    capture->add(level, std::move(text));
    return;
  }
  std::string line;
  // The longest tag, "[error] ", takes 8 characters and the newline one more, so 10 is enough to
  // avoid a second allocation.
  line.reserve(text.size() + 10);
  line += '[';
  line += to_string(level);
  line += "] ";
  line += text;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

ScopedLogCapture::ScopedLogCapture() {
  const std::lock_guard lock(sink_mutex());
  previous_ = current_capture();
  current_capture() = this;
}

ScopedLogCapture::~ScopedLogCapture() {
  const std::lock_guard lock(sink_mutex());
  current_capture() = previous_;
}

void ScopedLogCapture::add(LogLevel level, std::string text) {
  const std::lock_guard lock(mutex_);
  lines_.push_back({level, std::move(text)});
}

std::vector<LogLine> ScopedLogCapture::lines() const {
  const std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> ScopedLogCapture::texts() const {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(lines_.size());
  for (const auto& line : lines_) out.push_back(line.text);
  return out;
}

bool ScopedLogCapture::contains(std::string_view needle) const {
  const std::lock_guard lock(mutex_);
  for (const auto& line : lines_) {
    if (line.text.find(needle) != std::string::npos) return true;
  }
  return false;
}

void ScopedLogCapture::clear() {
  const std::lock_guard lock(mutex_);
  lines_.clear();
}

}  // namespace tallyden
