/*
 * Builds one Prometheus text page from the process's own figures and the build's versions. Each
 * helper in the unnamed namespace reads one source under /proc and reports failure by false or -1,
 * and ProcessMetrics turns that into a missing figure, so one unreadable source does not cost the
 * rest of the page. Nothing is kept between calls: each page is measured afresh.
 */
#include "ProcessMetrics.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <iomanip>
#include <sstream>

#include "Version.h"

namespace r7tool {

namespace {

// Fifteen digits keep byte counts and epoch seconds exact; the stream's default of six would write
// 1700000123 as 1.7e+09.
void figure(std::ostringstream& out, const char* name, const char* type, const char* help, double value) {
    out << "# HELP " << name << " " << help << "\n# TYPE " << name << " " << type << "\n"
        << name << " " << std::setprecision(15) << value << "\n";
}

// Pages of the whole address space and of resident memory (/proc/self/statm).
bool memoryPages(double& size, double& resident) {
    std::ifstream statm("/proc/self/statm");
    return static_cast<bool>(statm >> size >> resident);
}

// Counts the entries of /proc/self/fd, skipping "." and "..". Returns -1 when the folder cannot be
// opened, which happens too when no descriptor is left.
double openDescriptors() {
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr) return -1;
    double count = 0;
    while (const dirent* entry = readdir(folder))
        if (entry->d_name[0] != '.') ++count;
    closedir(folder);
    return count - 1;  // the folder's own descriptor
}

// Seconds since 1970 at which this process started: the boot time and the
// process's start in clock ticks after it.
double startTime() {
    std::ifstream stat("/proc/self/stat");
    std::string line;
    if (!std::getline(stat, line)) return -1;
    // The command name in parentheses may hold spaces: fields count after it.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    // The text now begins at field 3, the state. Reading fields 3 to 21 (19 of them) leaves the
    // stream at field 22, the start time in ticks.
    std::string field;
    for (int number = 3; number < 22 && fields >> field; ++number) {
    }
    double ticks = 0;
    if (!(fields >> ticks)) return -1;
    std::ifstream system("/proc/stat");
    for (std::string word; system >> word;)
        if (word == "btime") {
            // With btime 1700000000, 12345 ticks and 100 ticks a second this gives 1700000123.45.
            double boot = 0;
            if (!(system >> boot)) return -1;
            return boot + ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
        }
    return -1;
}

}  // namespace

std::string ProcessMetrics() {
    std::ostringstream out;
    // Seconds and microseconds are summed apart: 1.7 s user and 0.6 s system give 1 + 1300000 /
    // 1e6 = 2.3.
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) == 0)
        figure(out, "process_cpu_seconds_total", "counter", "User and system CPU time spent in seconds.",
               static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6);
    double size = 0, resident = 0;
    if (memoryPages(size, resident)) {
        const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
        figure(out, "process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.", size * page);
        figure(out, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes.",
               resident * page);
    }
    const double open = openDescriptors();
    if (open >= 0) figure(out, "process_open_fds", "gauge", "Number of open file descriptors.", open);
    // An unlimited process has no number to show, so the figure is then left out.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        figure(out, "process_max_fds", "gauge", "Maximum number of open file descriptors.",
               static_cast<double>(limit.rlim_cur));
    const double started = startTime();
    if (started >= 0)
        figure(out, "process_start_time_seconds", "gauge",
               "Start time of the process since unix epoch in seconds.", started);
    out << "# HELP r7net_build_info The tool's version and that of the library it runs on; always 1.\n"
        << "# TYPE r7net_build_info gauge\n"
        << "r7net_build_info{version=\"" << ToolVersion() << "\",library_version=\"" << LibraryVersion()
        << "\"} 1\n";
    return out.str();
}

}  // namespace r7tool
