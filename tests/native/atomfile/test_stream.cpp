#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "crystal/xyz_error.hpp"
#include "crystal/xyz_stream.hpp"
#include "pipe_feed.hpp"

using varsko_crystal::xyz_error;
using varsko_crystal::xyz_stream;

namespace {

const std::string path = "in.xyz";

std::string text_of(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += static_cast<char>('a' + i % 26);
    return s;
}

void set_nonblocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Each refill holds one piece as it was written; together they are the text, then the end.
void expect_pieces(xyz_stream &s, const std::string &text, std::size_t piece) {
    for (std::size_t at = 0; at < text.size(); at += piece) {
        SCOPED_TRACE("piece at " + std::to_string(at));
        ASSERT_TRUE(s.refill());
        EXPECT_EQ(std::string(s.begin(), s.end()), text.substr(at, piece));
    }
    EXPECT_FALSE(s.eof());
    EXPECT_FALSE(s.refill());
    EXPECT_TRUE(s.eof());
    EXPECT_EQ(s.end(), s.begin());
    EXPECT_FALSE(s.refill());  // an end already met reads nothing more
}

}  // namespace

// A pipe written in small pieces, blocking and without blocking (poll first), each read
// interrupted by signals before the data comes: every byte arrives once, in order.
TEST(Stream, PipeInPiecesThroughSignals) {
    const std::string text = text_of(100);
    for (const bool wait : {false, true}) {
        for (const bool signals : {false, true}) {
            SCOPED_TRACE(std::string(wait ? "poll first" : "blocking")
                         + (signals ? ", EINTR" : ""));
            pipe_feed feed(text, 7);
            if (wait)
                set_nonblocking(feed.read_end());
            xyz_stream s(feed.read_end(), path, pipe_feed::check, wait);
            if (signals) {
                const alarm_rain rain;
                feed.hold(3);  // the first read waits for three interruptions or poll slices
                expect_pieces(s, text, 7);
            } else {
                expect_pieces(s, text, 7);
            }
            EXPECT_GE(feed.checks(), static_cast<int>(text.size() / 7) + 2);
        }
    }
}

// Without `wait` an empty descriptor that does not block is a failure of the read, with the
// message and errno of read(2); a check that throws ends the read.
TEST(Stream, FailuresEndTheRead) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    set_nonblocking(fds[0]);
    {
        xyz_stream s(fds[0], path, nullptr, false);
        try {
            s.refill();
            FAIL() << "no error";
        } catch (const xyz_error &e) {
            EXPECT_EQ(e.what_kind, xyz_error::kind::io);
            EXPECT_EQ(e.error_number, EAGAIN);
            EXPECT_EQ(e.unit, varsko_crystal::reader_unit);
            EXPECT_EQ(std::string(e.what()),
                      "Cannot read file 'in.xyz': " + std::string(std::strerror(EAGAIN)));
        }
    }
    {
        struct stop {};
        xyz_stream s(fds[0], path, [] { throw stop{}; }, true);
        EXPECT_THROW(s.refill(), stop);
    }
    ::close(fds[0]);
    ::close(fds[1]);
}

// keep and read_more: the bytes kept move to the front, more come after them, and a full
// buffer reads nothing.
TEST(Stream, KeepAndReadMore) {
    const std::string text = text_of(xyz_stream::capacity + 100);
    pipe_feed feed(text, xyz_stream::capacity / 2);
    xyz_stream s(feed.read_end(), path, pipe_feed::check, false);
    ASSERT_TRUE(s.refill());
    s.keep(s.begin() + 10);
    EXPECT_EQ(std::string(s.begin(), s.end()), text.substr(10, xyz_stream::capacity / 2 - 10));
    EXPECT_EQ(s.read_more(), xyz_stream::capacity / 2);
    EXPECT_EQ(s.read_more(), 10U);  // the room left
    EXPECT_TRUE(s.full());
    EXPECT_EQ(s.read_more(), 0U);
    EXPECT_FALSE(s.eof());
    EXPECT_EQ(std::string(s.begin(), s.end()), text.substr(10, xyz_stream::capacity));
    s.keep(s.end() - 5);
    EXPECT_EQ(s.read_more(), 90U);
    EXPECT_EQ(s.read_more(), 0U);
    EXPECT_TRUE(s.eof());
    EXPECT_EQ(std::string(s.begin(), s.end()), text.substr(text.size() - 95));
}
