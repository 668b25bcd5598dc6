#include "ThreadState.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace r7test {

pid_t CurrentThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

bool SleepsInTheKernel(pid_t iThread) {
    std::ifstream stat("/proc/self/task/" + std::to_string(iThread) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The name in brackets may hold anything; the state follows its end.
    const size_t name_end = line.rfind(')');
    return name_end != std::string::npos && line.compare(name_end, 3, ") S") == 0;
}

}  // namespace r7test
