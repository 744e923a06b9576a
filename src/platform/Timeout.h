#pragma once

namespace Platform {

// Timeout value of the platform's waits meaning "no time limit".
constexpr int kInfinite = -1;

}  // namespace Platform
