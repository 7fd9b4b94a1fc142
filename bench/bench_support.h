#pragma once
// Helpers shared by the benchmarks that drive the real service over loopback TCP.

#include <vector>

namespace ov::bench {

// A TCP connection to 127.0.0.1:port with Nagle's delay off; -1 when it fails.
int Connect(int port);

// Distinct free loopback ports: all are held open together while they are chosen.
std::vector<int> FreePorts(int count);

} // namespace ov::bench
