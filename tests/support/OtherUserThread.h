// Internal: running part of a test as another local user, on a thread of its own.
#pragma once

#include <functional>
#include <string>

namespace r7test {

// The unprivileged user the tests play another local user with ("nobody").
constexpr unsigned int kOtherUser = 65534;

// Runs iWork on a new thread whose own user and group ids are kOtherUser,
// and waits for it. The kernel takes a socket's credentials from the thread
// that connects or listens, so sockets made there belong to that user while
// the rest of the process stays itself. False, with the reason in
// oWhyNot, when the process cannot change ids (it does not run as root).
bool RunAsOtherUser(const std::function<void()>& iWork, std::string& oWhyNot);

}  // namespace r7test
