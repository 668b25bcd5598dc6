// The r7net tool: the figures of its own process and build, for the metrics page.
#pragma once

#include <string>

namespace r7tool {

// Prometheus exposition text of the standard process figures
// (process_cpu_seconds_total, process_resident_memory_bytes,
// process_virtual_memory_bytes, process_open_fds, process_max_fds,
// process_start_time_seconds) and r7net_build_info{version,library_version}.
// A figure the system does not give is left out.
std::string ProcessMetrics();

}  // namespace r7tool
