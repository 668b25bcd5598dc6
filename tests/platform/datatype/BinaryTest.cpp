#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "KorDataType.h"

using KorDataType::Binary;
using KorDataType::BinaryCollection;
using KorDataType::BinaryCollectionPtr;
using KorDataType::BinaryPtr;

namespace {

// Counts its destructions, to see that the collection disposes of what it owns.
class CountedBinary : public Binary {
public:
    CountedBinary(unsigned int size, int* destroyed) : Binary(size), destroyed_(destroyed) {}
    ~CountedBinary() override { ++*destroyed_; }

private:
    int* destroyed_;
};

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// In a child process: a small address-space limit makes 1 GiB requests fail for sure.
[[noreturn]] void AllocateUnderAddressLimitAndExit() {
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = 512u << 20;
    setrlimit(RLIMIT_AS, &limit);
    Binary* b = KorDataType::CreateBinary(1u << 30, nullptr);
    Binary* c = KorDataType::CreateBinary(static_cast<const void*>("x"), 1u << 30, nullptr);
    std::exit(b == nullptr && c == nullptr ? 0 : 1);
}
#endif

}  // namespace

// Catches binaries of the wrong size, a size of 0 that fails, and storage that cannot be written to its end.
TEST(BinaryTest, CreateBySizeGivesWritableStorageOfThatSize) {
    for (unsigned int size : {0u, 1u, 4096u, 1u << 20}) {
        BinaryPtr b(KorDataType::CreateBinary(size, nullptr));
        ASSERT_NE(b.get(), nullptr) << size;
        EXPECT_EQ(b->GetSize(), size);
        ASSERT_NE(b->GetData(), nullptr) << "even an empty binary has a data pointer";
        if (size > 0) {
            std::memset(b->GetData(), 0x5A, size);
            EXPECT_EQ(b->GetData()[size - 1], 0x5A);
        }
    }
}

// Catches a copy that aliases the caller's bytes instead of copying them, or mishandles an empty source.
TEST(BinaryTest, CreateFromDataCopiesTheBytes) {
    char source[] = "abc";
    BinaryPtr b(KorDataType::CreateBinary(source, 3, nullptr));
    ASSERT_NE(b.get(), nullptr);
    source[0] = 'X';
    EXPECT_EQ(std::string(b->GetData(), b->GetSize()), "abc");

    BinaryPtr empty(KorDataType::CreateBinary(nullptr, 0, nullptr));
    ASSERT_NE(empty.get(), nullptr);
    EXPECT_EQ(empty->GetSize(), 0u);
    EXPECT_EQ(KorDataType::CreateBinary(nullptr, 5, nullptr), nullptr) << "no bytes to copy";
}

// Catches an allocation failure that throws (or crashes) instead of returning null.
TEST(BinaryTest, AllocationFailureGivesNull) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers reserve address space and abort on huge allocations instead of failing them";
#else
    EXPECT_EXIT(AllocateUnderAddressLimitAndExit(), ::testing::ExitedWithCode(0), "");
#endif
}

// Catches wrong order, out-of-range indexes that read past the list, a null that is stored, and a wrong
// total.
TEST(BinaryCollectionTest, AddGetAtCountAndTotal) {
    BinaryCollectionPtr c(KorDataType::CreateBinaryCollection());
    ASSERT_NE(c.get(), nullptr);
    EXPECT_EQ(c->GetCount(), 0);
    EXPECT_EQ(c->GetTotalSize(), 0u);
    Binary* first = KorDataType::CreateBinary(3, nullptr);
    Binary* second = KorDataType::CreateBinary(0, nullptr);
    Binary* third = KorDataType::CreateBinary(10, nullptr);
    c->Add(first);
    c->Add(nullptr);
    c->Add(second);
    c->Add(third);
    EXPECT_EQ(c->GetCount(), 3);
    EXPECT_EQ(c->GetAt(0), first);
    EXPECT_EQ(c->GetAt(1), second);
    EXPECT_EQ(c->GetAt(2), third);
    for (int bad : {-1, 3, 1000}) EXPECT_EQ(c->GetAt(bad), nullptr) << bad;
    EXPECT_EQ(c->GetTotalSize(), 13u);
}

// Catches a collection that leaks its elements or destroys them twice when disposed through its handle.
TEST(BinaryCollectionTest, DeleteDestroysEveryElementOnce) {
    int destroyed = 0;
    {
        BinaryCollectionPtr c(KorDataType::CreateBinaryCollection());
        for (int i = 0; i < 3; ++i) c->Add(new CountedBinary(1, &destroyed));
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 3);

    BinaryPtr b(new CountedBinary(2, &destroyed));
    b = new CountedBinary(2, &destroyed);
    EXPECT_EQ(destroyed, 4) << "a new binary replaces the old one";
    delete b.Release();
    EXPECT_EQ(destroyed, 5);
}
