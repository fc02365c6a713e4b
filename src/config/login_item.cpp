/*
 * Keeps the login item as one desktop-entry file, named by folder and identifier. Nothing is
 * cached: is_enabled parses the file on each call, so a switch made in the desktop's settings is
 * seen the next time. enable builds the whole entry, quotes the program path for Exec and swaps
 * the file in with a rename; disable unlinks it.
 */
#include "config/login_item.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tallyden {
namespace fs = std::filesystem;

namespace {

// Drops a carriage return at the end as well, so a line from a CRLF file still compares equal to
// its key and value.
std::string trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return "";
  const auto last = s.find_last_not_of(" \t\r");
  return std::string(s.substr(first, last - first + 1));
}

// Writes `content` to `path` through a temporary file and one rename, so a
// reader never sees half an entry.
void write_atomically(const fs::path& path, const std::string& content) {
  // The temporary file lies in the target's folder because rename cannot cross file systems. Its
  // name does not end in .desktop, so it is not taken for an entry of its own.
  std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0)
    throw LoginItemError("could not write the autostart entry: " +
                         std::string(std::strerror(errno)));
  std::size_t written = 0;
  bool ok = true;
  while (ok && written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    // An interrupted write is tried again from the same offset; a short one goes on after the
    // bytes already written.
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) written += static_cast<std::size_t>(n);
  }
  // mkstemp creates the file with mode 0600, hence the chmod. The fsync comes before the rename so
  // that the new name does not reach the disk ahead of its content.
  ok = ok && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
  const int error = errno;
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    // Picked before unlink, which may change errno: the rename's error if the file was written,
    // otherwise the one saved before close.
    const int failure = ok ? errno : error;
    ::unlink(temp.c_str());
    throw LoginItemError("could not write the autostart entry: " +
                         std::string(std::strerror(failure)));
  }
}

}  // namespace

// Escapes in two passes, and the order matters because the second also doubles the backslashes the
// first one added. A `$` becomes `\$` and then `\\$`; a single backslash becomes two and then
// four; `%` becomes `%%` and stays so.
std::string desktop_exec_argument(std::string_view path) {
  std::string quoted = "\"";
  for (const char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // The Exec value is a string value first: escape its backslashes and
  // control characters.
  std::string value;
  for (const char c : quoted) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      default:
        value += c;
    }
  }
  return value;
}

XdgLoginItem::XdgLoginItem(std::string name, std::string identifier, fs::path executable,
                           fs::path autostart_folder)
    : name_(std::move(name)),
      identifier_(std::move(identifier)),
      executable_(std::move(executable)),
      folder_(std::move(autostart_folder)) {
}

fs::path XdgLoginItem::default_folder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return fs::path(config) / "autostart";
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr ? home : "") / ".config" / "autostart";
}

fs::path XdgLoginItem::entry_path() const {
  // Appended rather than set as an extension: the identifier com.tallyden.desktop would otherwise
  // lose its own last part.
  return folder_ / (identifier_ + ".desktop");
}

// An entry counts as enabled unless a marker in its [Desktop Entry] group says otherwise, so even
// an empty file is enabled. Keys in other groups, such as an action's, are passed over.
bool XdgLoginItem::is_enabled() const {
  std::ifstream in(entry_path());
  if (!in) return false;
  bool in_main_group = false;
  std::string line;
  while (std::getline(in, line)) {
    const std::string text = trim(line);
    if (text.empty() || text[0] == '#') continue;
    if (text[0] == '[') {
      in_main_group = text == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    const auto eq = text.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim(std::string_view(text).substr(0, eq));
    const std::string value = trim(std::string_view(text).substr(eq + 1));
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  return true;
}

void XdgLoginItem::enable() {
  if (executable_.empty()) throw LoginItemError("the running program's path is unknown");
  std::error_code error;
  fs::create_directories(folder_, error);
  if (error) throw LoginItemError("could not create " + folder_.string() + ": " + error.message());
  std::ostringstream entry;
  entry << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=" << name_ << "\n"
        << "Exec=" << desktop_exec_argument(executable_.string()) << "\n"
        << "Terminal=false\n"
        << "X-GNOME-Autostart-enabled=true\n";
  write_atomically(entry_path(), entry.str());
}

void XdgLoginItem::disable() {
  // Works on the file alone, so an entry that is_enabled reports as switched off is removed too.
  if (::unlink(entry_path().c_str()) != 0) {
    if (errno == ENOENT) throw LoginItemError("there is no autostart entry to remove");
    throw LoginItemError("could not remove the autostart entry: " +
                         std::string(std::strerror(errno)));
  }
}

}  // namespace tallyden
