#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "crystal/numbers.hpp"
#include "crystal/xyz_tokens.hpp"
#include "pipe_feed.hpp"
#include "scratch_dir.hpp"

using varsko_crystal::token;
using varsko_crystal::xyz_tokens;

namespace {

const std::string path = "in.xyz";

std::string shown(const token &t) {
    return std::string(t.text) + "@" + std::to_string(t.line) + (t.truncated ? "+" : "")
           + (t.too_long ? "!" : "");
}

// The values up to the end or the first empty value, each as text@line ("+" when truncated,
// "!" when too long); after a value "|" the rest of its line is dropped. The end, once met,
// stays where it is.
std::vector<std::string> values(xyz_tokens &in) {
    std::vector<std::string> out;
    for (;;) {
        const token t = in.next_value();
        out.push_back(shown(t));
        if (t.text.empty()) {
            EXPECT_TRUE(in.at_end());
            EXPECT_EQ(shown(in.next_value()), out.back());
        }
        if (t.text.empty() || t.text == ",")
            return out;
        if (t.text == "|")
            in.next_step();
    }
}

// The same text read from a file and from a pipe that brings it in pieces of 1, 2 and 5
// bytes, so that values and line ends meet the ends of the buffer everywhere.
template <class Read>
void each_way(const std::string &text, const Read &read) {
    {
        SCOPED_TRACE("file");
        const scratch_dir dir;
        const int fd = ::open(dir.write("in.xyz", text).c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        xyz_tokens in(fd, path);
        read(in, true);
        ::close(fd);
    }
    for (const std::size_t piece : {1, 2, 5}) {
        SCOPED_TRACE("pipe in pieces of " + std::to_string(piece));
        pipe_feed feed(text, piece);
        xyz_tokens in(feed.read_end(), path, pipe_feed::check);
        read(in, false);
    }
}

}  // namespace

TEST(Tokens, ValuesLineEndsAndLineNumbers) {
    const struct {
        std::string text;
        std::vector<std::string> want;
    } cases[] = {
        {"a b\tc\n d", {"a@1", "b@1", "c@1", "d@2", "@2"}},
        {"a,b , c\r\nd\r\n", {"a@1", "b@1", "c@1", "d@2", "@3"}},
        {"a\rb", {"a@1", "b@1", "@1"}},
        {"\n\n  a\n\n", {"a@3", "@5"}},
        {"a,,b", {"a@1", ",@1"}},
        {"a, ,b", {"a@1", ",@1"}},
        {",a", {",@1"}},
        {"a\n,b", {"a@1", "b@2", "@2"}},
        {"/ * 'q' x/y", {"/@1", "*@1", "'q'@1", "x/y@1", "@1"}},
        // next_step: drops the rest of the line, and a comma may not start the next one.
        {"a | dropped, words\nb |\nc", {"a@1", "|@1", "b@2", "|@2", "c@3", "@3"}},
        {"|\n\nc\n", {"|@1", "c@3", "@4"}},
        {"|\n,c", {"|@1", ",@2"}},
        {"a |", {"a@1", "|@1", "@1"}},
        {"| " + std::string(3 * xyz_tokens::capacity, ' ') + "\nc", {"|@1", "c@2", "@2"}},
        {std::string(xyz_tokens::capacity - 3, ' ') + "abcdefgh next\n",
         {"abcdefgh@1", "next@1", "@2"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        each_way(c.text, [&](xyz_tokens &in, bool) { EXPECT_EQ(values(in), c.want); });
    }
}

TEST(Tokens, ValuesLongerThanTheBuffer) {
    const std::size_t longest = xyz_tokens::longest_value;
    const std::string head(64, 'x');
    const struct {
        std::size_t length;
        const char *want;
    } cases[] = {
        {xyz_tokens::capacity - 1, nullptr},  // whole: the text itself
        {xyz_tokens::capacity, "+"},
        {longest, "+"},
        {longest + 1, "+!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        const scratch_dir dir;
        const std::string text = "a\n" + std::string(c.length, 'x') + " y\n";
        const int fd = ::open(dir.write("in.xyz", text).c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        xyz_tokens in(fd, path);
        const std::vector<std::string> got = values(in);
        ::close(fd);
        if (c.want == nullptr) {
            EXPECT_EQ(
                got,
                (std::vector<std::string>{"a@1", std::string(c.length, 'x') + "@2", "y@2", "@3"}));
        } else if (c.want[1] == '!') {
            // Reading stops in the value: what follows is not read.
            EXPECT_EQ(got.at(1), head + "@2+!");
        } else {
            EXPECT_EQ(got, (std::vector<std::string>{"a@1", head + "@2+", "y@2", "@3"}));
        }
    }
    // An endless value ends at the bound.
    const int zero = ::open("/dev/zero", O_RDONLY);
    ASSERT_GE(zero, 0);
    xyz_tokens in(zero, path);
    const token t = in.next_value();
    EXPECT_EQ(shown(t), std::string(64, '\0') + "@1+!");
    ::close(zero);
}

// next_real takes a plain number straight from the buffer; anything else, and a number that
// the buffer cuts, comes back as its token for the full parse. Either way the value is the one
// parse_real gives.
TEST(Tokens, RealsWithTheirTokens) {
    const std::string text = "1.5 x 2e3,-0 1e999 0.1\n12345678901234567890.5 inf 7";
    const std::vector<std::string> words
        = {"1.5", "x", "2e3", "-0", "1e999", "0.1", "12345678901234567890.5", "inf", "7"};
    each_way(text, [&](xyz_tokens &in, bool from_file) {
        std::vector<std::string> fallbacks;
        for (const std::string &w : words) {
            SCOPED_TRACE(w);
            double want = 0;
            const auto status = varsko_crystal::parse_real(w, want);
            double v = 0;
            token t;
            if (in.next_real(v, t)) {
                EXPECT_EQ(status, varsko_crystal::number_status::ok);
                EXPECT_EQ(std::signbit(v), std::signbit(want));
                EXPECT_EQ(v, want);
            } else {
                EXPECT_EQ(t.text, w);
                fallbacks.push_back(w);
            }
        }
        EXPECT_TRUE(in.at_end());
        // From a file only the words that are not plain numbers, and the last, cut by the end.
        if (from_file) {
            EXPECT_EQ(fallbacks, (std::vector<std::string>{"x", "1e999", "inf", "7"}));
        }
    });
}

TEST(Tokens, StartShowsTheFirstRead) {
    pipe_feed feed("\xef\xbb\xbf"
                   "12 atoms",
                   5);
    xyz_tokens in(feed.read_end(), path, pipe_feed::check);
    EXPECT_EQ(in.start(),
              "\xef\xbb\xbf"
              "12");
    EXPECT_EQ(shown(in.next_value()),
              "\xef\xbb\xbf"
              "12@1");
    EXPECT_FALSE(in.at_end());
    EXPECT_EQ(shown(in.next_value()), "atoms@1");
    EXPECT_TRUE(in.at_end());
}
