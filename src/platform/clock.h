// Time and randomness are passed in at the service edge so tests can fix them.
#pragma once

#include <chrono>
#include <functional>

namespace korvant {

using SysTime = std::chrono::system_clock::time_point;
using Clock = std::function<SysTime()>;

inline Clock SystemClock() {
  return [] { return std::chrono::system_clock::now(); };
}

}  // namespace korvant
