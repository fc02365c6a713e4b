// How the Windows updater starts a verified installer: the program and the
// argument vector handed to the shell's "open" verb. A setup program runs
// itself in passive mode; a Windows Installer package goes through msiexec.
// The Win32 layer joins the arguments with join_windows_command_line and
// converts them to UTF-16.
//
//   InstallerCommand c = windows_installer_command(R"(C:\Temp\x\Tallyden_1.0.5_x64-setup.exe)",
//                                                  R"(C:\Windows\System32)");
//   // c.program == the setup program, c.arguments == {"/P", "/R", "/UPDATE"}
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/updater.h"

namespace tallyden {

enum class WindowsInstallerKind { kSetupProgram, kMsiPackage };

// By the file's extension: ".msi" (any case) is a Windows Installer package,
// anything else a setup program.
[[nodiscard]] WindowsInstallerKind windows_installer_kind(std::string_view installer_path);

struct InstallerCommand {
  std::string program;                 // UTF-8 path
  std::vector<std::string> arguments;  // without the program itself
};

// `system_folder` is the Windows system folder (GetSystemDirectoryW).
[[nodiscard]] InstallerCommand windows_installer_command(std::string_view installer_path,
                                                         std::string_view system_folder);

// The arguments as one command line that CommandLineToArgvW (and the C
// runtime) split back into exactly these arguments.
[[nodiscard]] std::string join_windows_command_line(const std::vector<std::string>& arguments);

// The Windows installer step: start the installer through the shell's "open"
// verb (given by the Win32 layer), then end the program with exit code 0.
class WindowsUpdateInstaller final : public UpdateInstaller {
 public:
  // True when the shell started the program.
  using ShellOpen = std::function<bool(const InstallerCommand& command)>;
  using ExitProgram = std::function<void()>;

  WindowsUpdateInstaller(std::string system_folder, ShellOpen shell_open, ExitProgram exit_program);

  // Per-user and per-machine installs alike: the installer asks for what it needs.
  void ensure_installable() const override {}
  // The setup program runs from the download's folder after the program
  // ends, so the folder stays; the next start's update check removes it.
  void install(const std::filesystem::path& file, const PendingUpdate& update,
               const std::function<void()>& discard_download) override;

 private:
  std::string system_folder_;
  ShellOpen shell_open_;
  ExitProgram exit_program_;
};

}  // namespace tallyden
