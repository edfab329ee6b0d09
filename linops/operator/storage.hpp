#pragma once

#include <armadillo>

#include <memory>
#include <utility>

// Copy on write of an operator's storage. A member's matrix is shared while a pickle's snapshot
// holds it as well (or while it is the memory of an immutable object a pickle was read from):
// such a matrix is never written. Every change of a member goes through these: it writes the
// member's matrix only when the member alone holds it, in memory of its own, and otherwise a
// fresh matrix that then replaces the handle; the shared one stays as it was for its other
// holders. Reads need nothing.
namespace varsko::storage {

// Held by this handle alone, in memory Armadillo allocated for it.
template <typename M>
bool writable(const std::shared_ptr<M> &handle) noexcept {
    return handle.use_count() == 1 && handle->mem_state == 0;
}

// The matrix to change in place, keeping its elements: a private copy first when it is shared.
template <typename M>
M &own(std::shared_ptr<M> &handle) {
    if (!writable(handle)) {
        handle = std::make_shared<M>(*handle);
    }
    return *handle;
}

// For a change that writes every element: `fill` runs on the matrix itself when it may be
// written, else on a fresh one that replaces it once `fill` returned (a throw leaves the
// member as it was).
template <typename M, typename Fill>
void rewrite(std::shared_ptr<M> &handle, Fill fill) {
    if (writable(handle)) {
        fill(*handle);
        return;
    }
    auto fresh = std::make_shared<M>();
    fill(*fresh);
    handle = std::move(fresh);
}

// The member takes the memory of `from` (Armadillo's steal_mem), without writing a shared one.
template <typename M>
void replace(std::shared_ptr<M> &handle, M &from) {
    rewrite(handle, [&from](M &m) { m.steal_mem(from); });
}

}  // namespace varsko::storage
