#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <pthread.h>

namespace varsko::contract {

// The BLAS threads of one call. The user's limit (OPENBLAS_NUM_THREADS, or what threadpoolctl
// set) is the most any call uses; a call asks for fewer where its problem is small
// (threads_for_work) or where it runs several LAPACK calls side by side (a stack's workers),
// and the limit is back as it was once the call ends.
//
// An OpenMP build of OpenBLAS keeps the count per thread (openblas_set_num_threads_local), and
// each call sets its own. The pthreads build of the scipy-openblas wheels has one count for the
// process and no per-thread one, so the calls open scopes on one shared record: while scopes
// are open OpenBLAS runs with the smallest count they ask for (never more than any of them
// asked), and the last one to close puts the user's limit back. A limit the user sets while
// scopes are open (threadpoolctl from another thread) is seen as a count that differs from the
// one applied, and it is the one put back; threadpool_info reports the user's limit, while
// threadpoolctl, which reads OpenBLAS itself, shows the applied count until the scopes close.
//
// The scopes of released work are opened inside their released_lock, so a fork waits for them
// to close; a watched stack takes the interpreter lock back now and then, and a fork in such a
// moment leaves the child a record without the parent's scopes: the child drops them and puts
// the user's limit back on its first call.

// OpenBLAS's thread calls, under its own names or with the prefix of the scipy-openblas wheels,
// looked up in the libraries this module loads.
struct blas_thread_calls {
    int (*get)() = nullptr;
    void (*set)(int) = nullptr;
    int (*set_local)(int) = nullptr;  // only where the count is kept per thread
};

inline blas_thread_calls find_blas_thread_calls() {
    blas_thread_calls calls;
    Dl_info self{};
    if (dladdr(reinterpret_cast<void *>(&find_blas_thread_calls), &self) == 0
        || self.dli_fname == nullptr) {
        return calls;
    }
    // A lookup in the module's own handle searches its dependencies, which Python's private
    // (RTLD_LOCAL) loading keeps out of the process's global symbols.
    void *handle = dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) {
        return calls;
    }
    for (const char *prefix : {"scipy_openblas", "openblas"}) {
        const std::string p(prefix);
        void *get = dlsym(handle, (p + "_get_num_threads").c_str());
        void *set = dlsym(handle, (p + "_set_num_threads").c_str());
        if (get == nullptr || set == nullptr) {
            continue;
        }
        calls.get = reinterpret_cast<int (*)()>(get);
        calls.set = reinterpret_cast<void (*)(int)>(set);
        // openblas_get_parallel: 0 sequential, 1 pthreads, 2 OpenMP. Only OpenMP's count is
        // per thread: the pthreads build's "local" call sets the one count of the process.
        void *local = dlsym(handle, (p + "_set_num_threads_local").c_str());
        void *parallel = dlsym(handle, (p + "_get_parallel").c_str());
        if (local != nullptr && parallel != nullptr
            && reinterpret_cast<int (*)()>(parallel)() == 2) {
            calls.set_local = reinterpret_cast<int (*)(int)>(local);
        }
        break;
    }
    dlclose(handle);  // dlopen with RTLD_NOLOAD counted one more reference
    return calls;
}

// The record of the open scopes, one for the process (linops publishes it, its companions find
// it), never destroyed: daemon threads may call at exit.
class blas_thread_counts {
public:
    explicit blas_thread_counts(blas_thread_calls calls) : calls_(calls) {
        pthread_atfork([] { lock_all(true); }, [] { lock_all(false); }, [] { forked(); });
        all().push_back(this);
    }

    // The user's limit, 0 where OpenBLAS is not there to ask.
    int limit() {
        if (calls_.get == nullptr) {
            return 0;
        }
        if (calls_.set_local != nullptr) {
            return calls_.get();
        }
        std::lock_guard<std::mutex> hold(mutex_);
        return limit_locked();
    }

    bool per_thread() const {
        return calls_.set_local != nullptr;
    }
    int set_local(int count) {
        return calls_.set_local(count);
    }

    // Opens a scope of at most `wanted` threads (0: the limit); returns the count it runs with.
    int open(int wanted) {
        std::lock_guard<std::mutex> hold(mutex_);
        const int user = limit_locked();
        const int mine = wanted <= 0 ? user : std::min(wanted, user);
        wants_.push_back(mine);
        apply_locked(user);
        return mine;
    }

    void close(int mine) {
        std::lock_guard<std::mutex> hold(mutex_);
        const int user = limit_locked();
        const auto it = std::find(wants_.begin(), wants_.end(), mine);
        if (it != wants_.end()) {
            wants_.erase(it);
        }
        apply_locked(user);
    }

private:
    // No scope open: OpenBLAS's count is the user's. Scopes open: the count applied, unless the
    // user has set another meanwhile.
    int limit_locked() {
        const int now = calls_.get();
        if ((wants_.empty() && !forked_) || now != applied_) {
            user_ = now;
        }
        forked_ = false;
        return user_;
    }

    void apply_locked(int user) {
        int target = user;
        for (const int w : wants_) {
            target = std::min(target, w);
        }
        if (target != calls_.get()) {
            calls_.set(target);
        }
        applied_ = target;
    }

    static std::vector<blas_thread_counts *> &all() {
        static auto *records = new std::vector<blas_thread_counts *>;
        return *records;
    }
    static void lock_all(bool lock) {
        for (auto *r : all()) {
            lock ? r->mutex_.lock() : r->mutex_.unlock();
        }
    }
    // The scopes were the parent's threads': the child has none of them.
    static void forked() {
        for (auto *r : all()) {
            r->forked_ = !r->wants_.empty();
            r->wants_.clear();
            r->mutex_.unlock();
        }
    }

    blas_thread_calls calls_;
    std::mutex mutex_;
    std::vector<int> wants_;
    int user_ = 0;
    int applied_ = 0;
    bool forked_ = false;
};

constexpr const char *blas_thread_counts_key = "varsko.linops.blas_thread_counts";

inline blas_thread_counts *&blas_thread_counts_slot() {
    static blas_thread_counts *record = nullptr;
    return record;
}

// linops, at import.
inline void publish_blas_thread_counts() {
    static auto *record = new blas_thread_counts(find_blas_thread_calls());
    blas_thread_counts_slot() = record;
    pybind11::set_shared_data(blas_thread_counts_key, static_cast<void *>(record));
}

// A companion, at import, once linops is imported.
inline void find_blas_thread_counts() {
    auto *record
        = static_cast<blas_thread_counts *>(pybind11::get_shared_data(blas_thread_counts_key));
    if (record == nullptr) {
        static auto *own = new blas_thread_counts(find_blas_thread_calls());
        record = own;
    }
    blas_thread_counts_slot() = record;
}

// The user's limit, 0 where unknown.
inline int blas_thread_limit() {
    blas_thread_counts *record = blas_thread_counts_slot();
    return record == nullptr ? 0 : record->limit();
}

// The BLAS threads a call of about `flops` multiply-adds is given (0: the user's limit). On a
// machine whose cores are all busy, a thread that OpenBLAS hands part of a small call to waits
// for a core, and the call waits for it: a loop of 200 x 200 decompositions ran a hundred times
// slower than on one thread. Below 256^3 a call stays on its own thread; two threads to 512^3,
// four to 1024^3, where a part is worth a wait; the benchmark's per-call cases follow it.
inline int threads_for_work(double flops) {
    if (flops < 256.0 * 256.0 * 256.0) {
        return 1;
    }
    if (flops < 512.0 * 512.0 * 512.0) {
        return 2;
    }
    if (flops < 1024.0 * 1024.0 * 1024.0) {
        return 4;
    }
    return 0;
}

inline int threads_for_size(std::size_t n) {
    const auto d = static_cast<double>(n);
    return threads_for_work(d * d * d);
}

// Runs its scope's BLAS calls on at most `wanted` threads (0: the user's limit), within the
// user's limit; count() is the number they run with (0 where OpenBLAS is not there).
class blas_call_threads {
public:
    explicit blas_call_threads(int wanted) {
        record_ = blas_thread_counts_slot();
        if (record_ == nullptr || record_->limit() == 0) {
            record_ = nullptr;
            return;
        }
        if (record_->per_thread()) {
            const int user = record_->limit();
            count_ = wanted <= 0 ? user : std::min(wanted, user);
            before_ = record_->set_local(count_);
            return;
        }
        count_ = record_->open(wanted);
    }
    ~blas_call_threads() {
        if (record_ == nullptr) {
            return;
        }
        if (record_->per_thread()) {
            record_->set_local(before_);
        } else {
            record_->close(count_);
        }
    }
    blas_call_threads(const blas_call_threads &) = delete;
    blas_call_threads &operator=(const blas_call_threads &) = delete;

    int count() const {
        return count_;
    }

private:
    blas_thread_counts *record_ = nullptr;
    int count_ = 0;
    int before_ = 0;
};

}  // namespace varsko::contract
