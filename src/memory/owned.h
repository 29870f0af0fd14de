// Memory from the heap, and its owner. The tool links no C++ runtime (no
// exceptions, no operator new: see CMakeLists.txt), so an object too large
// for a stack is made in the C library's memory and ended before that is
// freed; Owned does both, so that no path of a caller can leave either
// out.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

// One T on the heap for as long as the owner lives: zeroed and value-
// initialised when made, destroyed and freed when the owner ends. An
// allocation that fails leaves the owner empty (false), and the caller
// says so in its own words.
template <typename T>
class Owned {
public:
    Owned() {
        // calloc aligns for the fundamental types only; a table aligned to
        // a cache line is placed within a little more.
        std::size_t room = sizeof(T) + alignof(T) - 1;
        memory_ = std::calloc(1, room);
        void* at = memory_;
        if (memory_ != nullptr && std::align(alignof(T), sizeof(T), at, room) != nullptr) object_ = new (at) T();
    }
    ~Owned() {
        if (object_ != nullptr) object_->~T();
        std::free(memory_);
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;

    explicit operator bool() const { return object_ != nullptr; }
    T& operator*() const { return *object_; }
    T* operator->() const { return object_; }
    T* get() const { return object_; }

private:
    void* memory_ = nullptr;  // as calloc gave it, for free
    T* object_ = nullptr;
};
