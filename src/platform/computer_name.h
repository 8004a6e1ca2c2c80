#pragma once
// The computer's name as a person would recognise it: the pretty host name from
// /etc/machine-info, else the kernel's host name.

#include <optional>
#include <string>

namespace quillmar::platform {

// None when neither source gives a name.
std::optional<std::string> computer_name();

// The PRETTY_HOSTNAME value of a machine-info text (shell-style quoting undone), if any.
std::optional<std::string> pretty_hostname_from(const std::string& machine_info);

}  // namespace quillmar::platform
