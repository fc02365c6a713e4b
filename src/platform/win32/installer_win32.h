// What the Windows updater needs from the system: the system folder (where
// msiexec lives) and a way to start the verified installer through the
// shell, which asks for elevation when the installer needs it.
//
//   WindowsUpdateInstaller installer(system_folder(), &open_installer,
//                                    [&] { platform.system().request_exit(0); });
#pragma once

#include <string>

#include "config/updater_windows.h"

namespace tallyden::platform {

// GetSystemDirectoryW as UTF-8; empty when it cannot be read.
[[nodiscard]] std::string system_folder();

// Starts the program of `command` with its arguments joined into one command
// line that the program splits back into exactly these. False when the shell
// could not start it.
bool open_installer(const InstallerCommand& command);

}  // namespace tallyden::platform
