#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>

namespace varsko_crystal {

// An owned array that is either absent (never allocated) or allocated with an exact size,
// possibly zero. Allocation leaves the elements uninitialised, so a large record costs
// memory only as it is filled.
template <class T>
class allocatable {
public:
    allocatable() = default;
    allocatable(const allocatable &other) {
        *this = other;
    }
    allocatable(allocatable &&) noexcept = default;
    allocatable &operator=(allocatable &&) noexcept = default;
    allocatable &operator=(const allocatable &other) {
        if (this == &other)
            return *this;
        deallocate();
        if (other.allocated()) {
            if (!allocate(other.size_))
                throw std::bad_alloc();
            std::copy(other.data(), other.data() + size_, data());
        }
        return *this;
    }

    bool allocated() const {
        return allocated_;
    }
    std::size_t size() const {
        return size_;
    }

    // Allocates n elements; false if the memory cannot be obtained. The array must be absent.
    bool allocate(std::size_t n) {
        std::unique_ptr<T[]> p(new (std::nothrow) T[n > 0 ? n : 1]);
        if (!p)
            return false;
        storage_ = std::move(p);
        size_ = n;
        allocated_ = true;
        return true;
    }
    void deallocate() {
        storage_.reset();
        size_ = 0;
        allocated_ = false;
    }

    T *data() {
        return storage_.get();
    }
    const T *data() const {
        return storage_.get();
    }

private:
    std::unique_ptr<T[]> storage_;
    std::size_t size_ = 0;
    bool allocated_ = false;
};

}  // namespace varsko_crystal
