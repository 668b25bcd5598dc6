// Public: how a KorBase::StrongPtr holds its object (shared count, delete, Delete()).
#pragma once

namespace KorBase {

// Shared ownership through AddRef/Release; the default for StrongPtr.
template <class T>
struct ReferencePolicy {
    static constexpr bool kShared = true;
    static void Acquire(T* p) { p->AddRef(); }
    static void Dispose(T* p) { p->Release(); }
};

// Sole ownership; the object is destroyed with delete.
template <class T>
struct DeleteC {
    static constexpr bool kShared = false;
    static void Acquire(T*) {}
    static void Dispose(T* p) { delete p; }
};

// Sole ownership; the object disposes of itself through its Delete().
template <class T>
struct DeleteOperatorGeneric {
    static constexpr bool kShared = false;
    static void Acquire(T*) {}
    static void Dispose(T* p) { p->Delete(); }
};

}  // namespace KorBase
