/*
 * Rebuilds the argument list from `/proc` and replaces the process image in place, so the process
 * id stays the same.
 */
#include "platform/exec_self.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace quillmar::platform {

Error exec_self() {
  // The original arguments, NUL-separated.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  if (args.empty()) args.push_back("quillmar_desktop");
  std::vector<char*> argv;
  // These pointers lead into the strings of `args`, which must not grow or change from here on.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv("/proc/self/exe", argv.data());
  return Error(std::string("restart failed: ") + std::strerror(errno));
}

}  // namespace quillmar::platform
