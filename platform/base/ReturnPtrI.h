// Public: a factory result that carries one reference to a new object.
#pragma once

#include "OwnershipPolicies.h"

namespace KorBase {

template <class T, class Policy>
class StrongPtr;

// Holds exactly one reference from the moment it is made. A StrongPtr
// initialised from it adopts that reference (no extra AddRef); a result that
// nobody adopts releases the reference when it is destroyed, which destroys
// an object that nobody else holds.
template <class T>
class ReturnPtrI {
public:
    ReturnPtrI() : ptr_(nullptr) {}
    explicit ReturnPtrI(T* p) : ptr_(p) {
        if (ptr_) ptr_->AddRef();
    }
    ReturnPtrI(ReturnPtrI&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
    ReturnPtrI(const ReturnPtrI&) = delete;
    ReturnPtrI& operator=(const ReturnPtrI&) = delete;
    ReturnPtrI& operator=(ReturnPtrI&& other) noexcept {
        if (this != &other) {
            reset();
            ptr_ = other.ptr_;
            other.ptr_ = nullptr;
        }
        return *this;
    }
    ~ReturnPtrI() { reset(); }

    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

    // Gives the reference to the caller, who must Release it.
    T* Detach() {
        T* p = ptr_;
        ptr_ = nullptr;
        return p;
    }

private:
    void reset() {
        if (ptr_) ptr_->Release();
        ptr_ = nullptr;
    }
    T* ptr_;
};

}  // namespace KorBase
