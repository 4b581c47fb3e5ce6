#pragma once
// Whatever root runs in these tests (the scripts, the uninstall, a host) runs through
// private_system.sh beside this file, so that no fault of it reaches the machine. A test binary
// that does so runs whole in one private system (hvb_test's PRIVATE_SYSTEM): its calls run there,
// so a host they leave behind is this process's to see and to signal.
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/foundation/Process.h"

namespace hosttest {

// A command line that runs `command` there.
inline std::vector<std::string> inPrivateSystem(std::vector<std::string> command) {
    command.insert(command.begin(), HVB_TEST_SOURCE_DIR "/tests/SCSIDriver/private_system.sh");
    return command;
}

// For a command started with an environment of its own: the entry that keeps it in the private
// system this process runs in (none when it runs in none).
inline std::vector<std::string> privateSystemEnvironment() {
    const char* inside = std::getenv("HVB_PRIVATE_SYSTEM");
    if (!inside) return {};
    return {std::string("HVB_PRIVATE_SYSTEM=") + inside};
}

// A process runner (an administrator run's) that runs everything there.
inline foundation::ProcessResult runInPrivateSystem(const std::vector<std::string>& command,
                                                    const foundation::ProcessOptions& options) {
    return foundation::runProcess(inPrivateSystem(command), options);
}

// The same, in a private system of the command's own, made afresh even from inside one (the
// variable by which the script knows it is inside is cleared): what it changes or leaves
// running there ends with it.
inline foundation::ProcessResult runInOwnPrivateSystem(const std::vector<std::string>& command,
                                                       foundation::ProcessOptions options) {
    options.extraEnvironment.push_back("HVB_PRIVATE_SYSTEM=");
    return runInPrivateSystem(command, options);
}

}  // namespace hosttest
