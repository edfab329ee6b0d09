#pragma once

#include <armadillo>

#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

// Changes of an operator's storage. Copies of an operator share its five Armadillo objects, and
// a change made through one is seen through every copy: a change always writes the shared
// object itself, never replaces a handle. An object may read memory that is not its own
// (Armadillo's auxiliary memory, mem_state 1): the memory of a pickle's snapshot, or of an
// immutable object a pickle was read from, which must never be written. Every change of a
// member goes through these: such an object first takes a private copy of its elements into
// memory of its own, in place, so that every copy sees the change and the memory it read stays
// as it was. Reads need nothing.
namespace varsko::storage {

// What keeps the memory of an aliasing object alive: one entry an object, dropped once the
// object reads memory of its own again or is gone (checked when entries are added, and by
// `sweep`). Each extension module holds its own table; an entry that another module's change
// left behind is dropped by the next sweep here, since it checks the object itself.
namespace detail {

struct alias_entry {
    std::weak_ptr<const void> object;
    const void *memory = nullptr;
    std::shared_ptr<const void> keep;
    bool (*reads)(const void *object, const void *memory) = nullptr;
};

struct alias_table {
    std::mutex lock;
    std::unordered_map<const void *, alias_entry> entries;
};

inline alias_table &table() {
    static auto *t = new alias_table();  // never destroyed: entries may outlive static teardown
    return *t;
}

template <typename M>
bool reads(const void *object, const void *memory) {
    const auto *m = static_cast<const M *>(object);
    return m->mem_state == 1 && static_cast<const void *>(m->memptr()) == memory;
}

inline bool live(const void *key, const alias_entry &e) {
    const std::shared_ptr<const void> object = e.object.lock();
    return e.reads != nullptr && object && object.get() == key && e.reads(key, e.memory);
}

// Moves the dead entries into `dropped`, to be destroyed once the table's lock is released (a
// keep's release may take the interpreter lock).
inline void collect(alias_table &t, std::vector<std::shared_ptr<const void>> &dropped) {
    for (auto it = t.entries.begin(); it != t.entries.end();) {
        if (live(it->first, it->second)) {
            ++it;
        } else {
            dropped.push_back(std::move(it->second.keep));
            it = t.entries.erase(it);
        }
    }
}

}  // namespace detail

// Drops the entries of objects that are gone or read memory of their own again.
inline void sweep() {
    std::vector<std::shared_ptr<const void>> dropped;
    auto &t = detail::table();
    const std::lock_guard<std::mutex> guard(t.lock);
    detail::collect(t, dropped);
}

// Makes `handle`'s object read `n_elem` elements at `memory` in place (non-strict auxiliary
// memory), with `keep` holding that memory for as long as the object reads it. The object's own
// memory, if any, is released. On a throw the object is as it was.
template <typename M>
void alias(const std::shared_ptr<M> &handle,
           typename M::elem_type *memory,
           arma::uword rows,
           arma::uword cols,
           std::shared_ptr<const void> keep) {
    std::vector<std::shared_ptr<const void>> dropped;
    auto &t = detail::table();
    const std::lock_guard<std::mutex> guard(t.lock);
    detail::collect(t, dropped);
    detail::alias_entry &e = t.entries[handle.get()];  // may throw: nothing changed yet
    if constexpr (std::is_same<M, arma::Col<typename M::elem_type>>::value) {
        *handle = M(memory, rows, /*copy_aux_mem=*/false, /*strict=*/false);
    } else {
        *handle = M(memory, rows, cols, /*copy_aux_mem=*/false, /*strict=*/false);
    }
    dropped.push_back(std::move(e.keep));
    e.object = std::static_pointer_cast<const void>(handle);
    e.memory = memory;
    e.keep = std::move(keep);
    e.reads = &detail::reads<M>;
}

// What holds the memory `handle`'s object reads in place, or null when it reads its own (or
// memory this module does not know).
template <typename M>
std::shared_ptr<const void> kept(const std::shared_ptr<M> &handle) {
    auto &t = detail::table();
    const std::lock_guard<std::mutex> guard(t.lock);
    const auto it = t.entries.find(handle.get());
    if (it == t.entries.end() || !detail::live(it->first, it->second)) {
        return nullptr;
    }
    return it->second.keep;
}

// The elements of `handle`'s object as they are now, for a reader that must never see them
// change: the holder of their memory and their address. Memory of the object's own (beyond
// Armadillo's local memory) moves to a block that the object then reads in place, without a
// copy; memory it reads in place already is held as it is; anything else is copied. On a throw
// the object is as it was.
template <typename M>
std::pair<std::shared_ptr<const void>, const typename M::elem_type *>
frozen(const std::shared_ptr<M> &handle) {
    if (handle->mem_state == 0 && handle->n_alloc > arma::arma_config::mat_prealloc) {
        auto block = std::make_shared<M>();
        block->steal_mem(*handle);
        try {
            alias(handle, block->memptr(), block->n_rows, block->n_cols, block);
        } catch (...) {
            handle->steal_mem(*block);  // the object as it was
            throw;
        }
        const typename M::elem_type *data = block->memptr();
        return {std::move(block), data};
    }
    if (handle->mem_state == 1) {
        if (std::shared_ptr<const void> keep = kept(handle)) {
            return {std::move(keep), handle->memptr()};
        }
    }
    auto copy = std::make_shared<const M>(*handle);
    const typename M::elem_type *data = copy->memptr();
    return {std::move(copy), data};
}

// The object reads memory of its own, and may be written in place.
template <typename M>
bool writable(const std::shared_ptr<M> &handle) noexcept {
    return handle->mem_state == 0;
}

namespace detail {

// The object gives up the memory it reads in place (nothing is written there) and takes
// `fresh`'s elements. Nothing here allocates: `fresh` holds them already.
template <typename M>
void settle(M &m, M &fresh) {
    m.reset();  // mem_state 1: forgets the auxiliary memory, writes nothing, frees nothing
    m.steal_mem(fresh);
}

template <typename M>
void forget(const std::shared_ptr<M> &handle) {
    std::shared_ptr<const void> dropped;
    auto &t = table();
    const std::lock_guard<std::mutex> guard(t.lock);
    const auto it = t.entries.find(handle.get());
    if (it != t.entries.end()) {
        dropped = std::move(it->second.keep);
        t.entries.erase(it);
    }
}

}  // namespace detail

// The object to change in place, keeping its elements: first a private copy of them into memory
// of its own when it reads memory that is not.
template <typename M>
M &own(const std::shared_ptr<M> &handle) {
    if (!writable(handle)) {
        M fresh(*handle);
        detail::settle(*handle, fresh);
        detail::forget(handle);
    }
    return *handle;
}

// For a change that writes every element: `fill` runs on the object itself when it may be
// written, else on a fresh object whose elements the object then takes (a throw from `fill`
// then leaves the member as it was).
template <typename M, typename Fill>
void rewrite(const std::shared_ptr<M> &handle, Fill fill) {
    if (writable(handle)) {
        fill(*handle);
        return;
    }
    M fresh;
    fill(fresh);
    detail::settle(*handle, fresh);
    detail::forget(handle);
}

// The member takes the memory of `from` (Armadillo's steal_mem), without writing memory it
// reads in place.
template <typename M>
void replace(const std::shared_ptr<M> &handle, M &from) {
    rewrite(handle, [&from](M &m) { m.steal_mem(from); });
}

}  // namespace varsko::storage
