#pragma once

// A process's memory figures as the kernel reports them in /proc/<pid>/status (VmRSS, VmHWM, ...), for the benches
// that measure how much a large request makes a process grow.

#include <fstream>
#include <string>

namespace kestrane::bench {

// The line `key` of /proc/<process>/status in KiB, `process` a process id or "self"; 0 when there is no such line.
inline double status_kib(const std::string& process, const std::string& key) {
  std::ifstream status("/proc/" + process + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1));
  }
  return 0;
}

}  // namespace kestrane::bench
