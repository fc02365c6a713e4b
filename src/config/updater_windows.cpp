/*
 * Turns a downloaded installer's path into a program and argument vector, chosen by the path's
 * extension, and passes them to the shell callback. The vector stays unquoted on that route;
 * joining it into one command line is a separate step.
 */
#include "config/updater_windows.h"

#include "runtime/utf16.h"

namespace tallyden {

WindowsInstallerKind windows_installer_kind(std::string_view installer_path) {
  // For a shorter path size() - 4 would wrap around and substr would throw.
  if (installer_path.size() >= 4) {
    std::string extension(installer_path.substr(installer_path.size() - 4));
    for (char& c : extension) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (extension == ".msi") return WindowsInstallerKind::kMsiPackage;
  }
  return WindowsInstallerKind::kSetupProgram;
}

InstallerCommand windows_installer_command(std::string_view installer_path,
                                           std::string_view system_folder) {
  if (windows_installer_kind(installer_path) == WindowsInstallerKind::kMsiPackage) {
    std::string msiexec(system_folder);
    // An empty folder gets no backslash, leaving the bare name msiexec.exe.
    if (!msiexec.empty() && msiexec.back() != '\\') msiexec += '\\';
    msiexec += "msiexec.exe";
    return {
        msiexec,
        {"/i", std::string(installer_path), "/passive", "/promptrestart", "AUTOLAUNCHAPP=True"}};
  }
  return {std::string(installer_path), {"/P", "/R", "/UPDATE"}};
}

std::string join_windows_command_line(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& argument : arguments) {
    if (!line.empty()) line += ' ';
    // An empty argument must be quoted too, or it would vanish from the line.
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
      line += argument;
      continue;
    }
    // Backslashes are literal unless they precede a quote: double those, and
    // the ones before the closing quote.
    line += '"';
    std::size_t backslashes = 0;
    for (const char c : argument) {
      if (c == '\\') {
        ++backslashes;
      } else if (c == '"') {
        // One backslash before a quote becomes three: the first two read back as one backslash,
        // the third escapes the quote.
        line.append(backslashes * 2 + 1, '\\');
        line += '"';
        backslashes = 0;
      } else {
        line.append(backslashes, '\\');
        line += c;
        backslashes = 0;
      }
    }
    line.append(backslashes * 2, '\\');
    line += '"';
  }
  return line;
}

WindowsUpdateInstaller::WindowsUpdateInstaller(std::string system_folder, ShellOpen shell_open,
                                               ExitProgram exit_program)
    : system_folder_(std::move(system_folder)),
      shell_open_(std::move(shell_open)),
      exit_program_(std::move(exit_program)) {
}

void WindowsUpdateInstaller::install(const std::filesystem::path& file,
                                     const PendingUpdate& /*update*/,
                                     const std::function<void()>& /*discard_download*/) {
  // A failed start throws before the exit call, so the program keeps running.
  if (!shell_open_(windows_installer_command(path_utf8(file), system_folder_))) {
    throw UpdateError("could not start the installer " + path_utf8(file.filename()));
  }
  exit_program_();
}

}  // namespace tallyden
