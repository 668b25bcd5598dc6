#include "OtherUserThread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace r7test {

bool RunAsOtherUser(const std::function<void()>& iWork, std::string& oWhyNot) {
    if (::geteuid() != 0) {
        oWhyNot =
            "changing to another user needs root; this test runs as user " + std::to_string(::geteuid());
        return false;
    }
    bool switched = false;
    int error = 0;
    std::thread worker([&] {
        // The raw system calls change this thread alone; the C library's
        // wrappers would change every thread of the process.
        if (::syscall(SYS_setresgid, kOtherUser, kOtherUser, kOtherUser) != 0 ||
            ::syscall(SYS_setresuid, kOtherUser, kOtherUser, kOtherUser) != 0) {
            error = errno;
            return;
        }
        switched = true;
        iWork();
    });
    worker.join();
    if (!switched) oWhyNot = std::string("could not change to user 65534: ") + std::strerror(error);
    return switched;
}

}  // namespace r7test
