#include "ThreadInfoRegistration.h"

std::mutex& ThreadInfoRegistrationLock() {
    // A function-local static: records may be destroyed during static
    // destruction of other units, and the lock must still exist then.
    static std::mutex* lock = new std::mutex;
    return *lock;
}
