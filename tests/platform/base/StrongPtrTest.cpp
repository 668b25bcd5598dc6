// The handle templates: factory results, shared and owning holders.
#include <gtest/gtest.h>

#include "ReferenceCounted.h"
#include "ReturnPtrI.h"
#include "StrongPtr.h"

namespace {

// Counts references and lives, so every test can see what a holder did.
class Counted : public KorBase::ReferenceCounted {
public:
    explicit Counted(int* alive) : alive_(alive) { ++*alive_; }
    ~Counted() override { --*alive_; }
    long AddRef() override { return ++refs; }
    long Release() override {
        const long left = --refs;
        if (left == 0) delete this;
        return left;
    }
    long refs = 0;

private:
    int* alive_;
};

// Owned alone; disposed of through delete or through its Delete().
struct Owned {
    explicit Owned(int* alive) : alive_(alive) { ++*alive_; }
    ~Owned() { --*alive_; }
    void Delete() {
        ++*deletes_called;
        delete this;
    }
    int* alive_;
    int* deletes_called = nullptr;
};

class Handles : public ::testing::Test {
protected:
    KorBase::ReturnPtrI<Counted> Make() { return KorBase::ReturnPtrI<Counted>(new Counted(&alive)); }
    int alive = 0;
};

}  // namespace

// An extra AddRef on adoption would leak every object a factory makes; a
// missing Release on an unadopted result would leak it too.
TEST_F(Handles, AdoptionTakesTheFactoryReferenceAndUnadoptedResultsRelease) {
    {
        KorBase::StrongPtr<Counted> held(Make());
        ASSERT_TRUE(held);
        EXPECT_EQ(held->refs, 1);
        KorBase::StrongPtr<Counted> copy(held);
        EXPECT_EQ(held->refs, 2);
        KorBase::StrongPtr<Counted> assigned;
        assigned = Make();
        EXPECT_EQ(assigned->refs, 1);
        EXPECT_EQ(alive, 2);
    }
    EXPECT_EQ(alive, 0);
    { Make(); }
    EXPECT_EQ(alive, 0);
}

// Resetting a holder to the object it already holds must not release the
// last reference first (which would destroy the object it keeps).
TEST_F(Handles, ResetToTheSameObjectKeepsIt) {
    KorBase::StrongPtr<Counted> held(Make());
    Counted* raw = held.get();
    held.reset(raw);
    held = raw;
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(raw->refs, 1);

    KorBase::StrongPtr<Owned, KorBase::DeleteC<Owned>> owner(new Owned(&alive));
    Owned* owned = owner.get();
    owner = owned;
    EXPECT_EQ(alive, 2);
    EXPECT_EQ(owner.get(), owned);
}

// An owning holder must destroy its object with the policy's own disposal
// (delete or Delete()), on a new object and at its end, and nowhere else.
TEST_F(Handles, OwningPoliciesDisposeOnReplaceAndAtTheEnd) {
    int deletes = 0;
    {
        KorBase::StrongPtr<Owned, KorBase::DeleteC<Owned>> owner(new Owned(&alive));
        owner = new Owned(&alive);
        EXPECT_EQ(alive, 1);
        KorBase::StrongPtr<Owned, KorBase::DeleteC<Owned>> moved(std::move(owner));
        EXPECT_TRUE(owner.IsNull());
        EXPECT_EQ(alive, 1);
    }
    EXPECT_EQ(alive, 0);
    {
        auto* first = new Owned(&alive);
        first->deletes_called = &deletes;
        KorBase::StrongPtr<Owned, KorBase::DeleteOperatorGeneric<Owned>> owner(first);
        auto* second = new Owned(&alive);
        second->deletes_called = &deletes;
        owner.reset(second);
        EXPECT_EQ(deletes, 1);
    }
    EXPECT_EQ(deletes, 2);
    EXPECT_EQ(alive, 0);
}

// Release must hand the object over untouched: the holder neither disposes
// of it now nor later.
TEST_F(Handles, ReleaseGivesTheObjectUp) {
    Owned* owned = nullptr;
    {
        KorBase::StrongPtr<Owned, KorBase::DeleteC<Owned>> owner(new Owned(&alive));
        owned = owner.Release();
        EXPECT_TRUE(owner.IsNull());
    }
    EXPECT_EQ(alive, 1);
    delete owned;

    Counted* counted = nullptr;
    {
        KorBase::StrongPtr<Counted> held(Make());
        counted = held.Release();
    }
    ASSERT_EQ(alive, 1);
    EXPECT_EQ(counted->refs, 1);
    counted->Release();
    EXPECT_EQ(alive, 0);
}
