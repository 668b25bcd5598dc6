// Internal: the descriptors and sockets-layer handles a test had open at a point, to find what it left
// behind.
#pragma once

#include <gtest/gtest.h>

namespace r7test {

// Descriptors and layer sockets open now; Unchanged() polls until an
// operation since then has left none behind (threads may still be closing).
class HandleBaseline {
public:
    HandleBaseline();
    ::testing::AssertionResult Unchanged() const;

private:
    bool same() const;

    int descriptors_;
    long sockets_;
};

}  // namespace r7test
