// Per-thread objects with destructors that work with mingw-w64 too.
//
// mingw-w64's emulated thread-local storage may free a thread_local object before its destructor
// has run at thread exit; the destructor then reads freed memory, and a destructor that calls
// through what it reads (a vector of callbacks) jumps into garbage. On Windows the object is
// therefore made on the heap at its first use on a thread, the thread_local holds only a pointer,
// and a fiber-local storage callback destroys the object when the thread ends. Elsewhere it is a
// plain thread_local. The destructor must not use other thread-local variables.
#ifndef VELT_FOUNDATION_THREADLOCALOBJECT_H_
#define VELT_FOUNDATION_THREADLOCALOBJECT_H_

namespace velt {

#if defined(_WIN32)
namespace thread_local_detail {
// Calls `destroy(object)` when the calling thread ends, after the objects registered later on it.
void DestroyAtThreadExit(void* object, void (*destroy)(void*));
}  // namespace thread_local_detail
#endif

// The calling thread's T, value-initialised at its first use on the thread. `Tag` tells apart
// objects of one type.
template <typename T, typename Tag>
T& ThreadLocalObject() {
#if defined(_WIN32)
    constinit thread_local T* object = nullptr;
    if (object == nullptr) {
        object = new T();
        thread_local_detail::DestroyAtThreadExit(object,
                                                 [](void* p) { delete static_cast<T*>(p); });
    }
    return *object;
#else
    thread_local T object;
    return object;
#endif
}

}  // namespace velt

#endif  // VELT_FOUNDATION_THREADLOCALOBJECT_H_
