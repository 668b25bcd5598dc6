// Public: a holder that keeps one reference (or sole ownership) of an object.
#pragma once

#include <type_traits>

#include "OwnershipPolicies.h"
#include "ReturnPtrI.h"

namespace KorBase {

// With the default ReferencePolicy the holder shares the object through
// AddRef/Release and may be copied. With DeleteC or DeleteOperatorGeneric it
// is the sole owner: it can only be moved, giving it a new object destroys the
// one it held (unless it is the same), and Release gives the object up.
template <class T, class Policy = ReferencePolicy<T>>
class StrongPtr {
public:
    StrongPtr() : ptr_(nullptr) {}
    StrongPtr(std::nullptr_t) : ptr_(nullptr) {}

    // Shared: takes a reference of its own. Owning: takes the object over.
    explicit StrongPtr(T* p) : ptr_(p) {
        if (ptr_) Policy::Acquire(ptr_);
    }

    // Adopts the factory's reference.
    template <class U, class = std::enable_if_t<std::is_convertible<U*, T*>::value>>
    StrongPtr(ReturnPtrI<U>&& r) : ptr_(r.Detach()) {}

    StrongPtr(const StrongPtr& other) : ptr_(other.ptr_) {
        static_assert(Policy::kShared, "an owning StrongPtr cannot be copied");
        if (ptr_) Policy::Acquire(ptr_);
    }
    StrongPtr(StrongPtr&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }

    StrongPtr& operator=(const StrongPtr& other) {
        static_assert(Policy::kShared, "an owning StrongPtr cannot be copied");
        reset(other.ptr_);
        return *this;
    }
    StrongPtr& operator=(StrongPtr&& other) noexcept {
        if (this != &other) {
            T* old = ptr_;
            ptr_ = other.ptr_;
            other.ptr_ = nullptr;
            if (old) Policy::Dispose(old);
        }
        return *this;
    }
    template <class U, class = std::enable_if_t<std::is_convertible<U*, T*>::value>>
    StrongPtr& operator=(ReturnPtrI<U>&& r) {
        T* old = ptr_;
        ptr_ = r.Detach();
        if (old) Policy::Dispose(old);
        return *this;
    }
    // Gives the holder a new object (see the class comment).
    StrongPtr& operator=(T* p) {
        reset(p);
        return *this;
    }

    ~StrongPtr() {
        if (ptr_) Policy::Dispose(ptr_);
    }

    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    T& operator*() const { return *ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    bool IsNull() const { return ptr_ == nullptr; }

    // Holds p from now on; the previous object is given back (shared) or
    // destroyed (owning), unless it is p itself.
    void reset(T* p = nullptr) {
        if (p == ptr_) return;
        if (p) Policy::Acquire(p);
        T* old = ptr_;
        ptr_ = p;
        if (old) Policy::Dispose(old);
    }

    // Gives the object up without disposing of it; the caller owns what the
    // holder owned (for a shared holder: its reference).
    T* Release() {
        T* p = ptr_;
        ptr_ = nullptr;
        return p;
    }

private:
    T* ptr_;
};

template <class T, class P>
bool operator==(const StrongPtr<T, P>& a, std::nullptr_t) {
    return a.get() == nullptr;
}
template <class T, class P>
bool operator!=(const StrongPtr<T, P>& a, std::nullptr_t) {
    return a.get() != nullptr;
}

}  // namespace KorBase
