#pragma once

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

// A pipe that a reader's check fills: the test writes the first piece, and every call of
// `check` writes the next one, closing the pipe after the last. A reader that calls `check`
// after each read(2), as the reader does, then gets the text one piece per read, wherever
// the pieces end. One feed at a time, as `check` is a plain function.
class pipe_feed {
public:
    pipe_feed(const std::string &text, std::size_t piece) {
        for (std::size_t at = 0; at < text.size(); at += piece)
            pieces_.push_back(text.substr(at, piece));
        if (::pipe(fds_) != 0)
            throw std::runtime_error("pipe failed");
        current() = this;
        check();
    }
    ~pipe_feed() {
        current() = nullptr;
        ::close(fds_[0]);
        if (fds_[1] >= 0)
            ::close(fds_[1]);
    }
    pipe_feed(const pipe_feed &) = delete;
    pipe_feed &operator=(const pipe_feed &) = delete;

    int read_end() const {
        return fds_[0];
    }
    // Calls of `check` so far, the one in the constructor left out.
    int checks() const {
        return checks_ - 1;
    }

    // Writes the next piece, or closes the pipe after the last. `hold` calls are let pass first.
    static void check() {
        pipe_feed &f = *current();
        ++f.checks_;
        if (f.hold_ > 0) {
            --f.hold_;
            return;
        }
        if (f.next_ < f.pieces_.size()) {
            const std::string &s = f.pieces_[f.next_++];
            if (::write(f.fds_[1], s.data(), s.size()) != static_cast<ssize_t>(s.size()))
                throw std::runtime_error("write failed");
        } else if (f.fds_[1] >= 0) {
            ::close(f.fds_[1]);
            f.fds_[1] = -1;
        }
    }

    // The next `n` calls of `check` write nothing.
    void hold(int n) {
        hold_ = n;
    }

private:
    static pipe_feed *&current() {
        static pipe_feed *feed = nullptr;
        return feed;
    }

    std::vector<std::string> pieces_;
    std::size_t next_ = 0;
    int fds_[2] = {-1, -1};
    int checks_ = 0;
    int hold_ = 0;
};

// SIGALRM every millisecond while it lives, with a handler installed without SA_RESTART, so
// that a read(2) or a poll(2) that waits is interrupted (EINTR) again and again.
class alarm_rain {
public:
    alarm_rain() {
        struct sigaction sa {};
        sa.sa_handler = [](int) {};
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        ::sigaction(SIGALRM, &sa, &old_);
        const itimerval every_ms{{0, 1000}, {0, 1000}};
        ::setitimer(ITIMER_REAL, &every_ms, nullptr);
    }
    ~alarm_rain() {
        const itimerval off{};
        ::setitimer(ITIMER_REAL, &off, nullptr);
        ::sigaction(SIGALRM, &old_, nullptr);
    }
    alarm_rain(const alarm_rain &) = delete;
    alarm_rain &operator=(const alarm_rain &) = delete;

private:
    struct sigaction old_ {};
};
