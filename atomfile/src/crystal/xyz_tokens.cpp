#include "crystal/xyz_tokens.hpp"

#include <cstring>

namespace varsko_crystal {

bool xyz_tokens::fill() {
    if (stream_.eof())
        return false;
    const bool more = stream_.refill();
    cur_ = stream_.begin();
    return more;
}

token xyz_tokens::long_value() {
    // Move the partial value to the front and read on until a separator or the end.
    stream_.keep(cur_);
    const char *const buf = stream_.begin();
    cur_ = buf;
    for (;;) {
        const char *p = stream_.end();  // the bytes before were scanned
        stream_.read_more();
        const char *const end = stream_.end();
        while (p != end && !is_separator(*p))
            ++p;
        if (p != end || stream_.eof()) {
            cur_ = p;
            return {std::string_view(buf, static_cast<std::size_t>(p - buf)), line_, false};
        }
        if (stream_.full())
            break;
    }
    // The value fills the whole buffer: keep its start, drop the rest of it, up to a bound.
    std::memcpy(head_, buf, sizeof head_);
    cur_ = stream_.end();
    std::size_t length = capacity;
    for (;;) {
        if (cur_ == stream_.end() && !fill())
            break;
        const char *const end = stream_.end();
        const char *p = cur_;
        while (p != end && !is_separator(*p))
            ++p;
        length += static_cast<std::size_t>(p - cur_);
        cur_ = p;
        // Checked before the value's end: one byte past the bound is refused, wherever the
        // buffer ends.
        if (length > longest_value)
            return {std::string_view(head_, sizeof head_), line_, true, true};
        if (p != end)
            break;
    }
    return {std::string_view(head_, sizeof head_), line_, true};
}

void xyz_tokens::to_next_line() {
    for (;;) {
        if (cur_ == stream_.end() && !fill())
            return;
        const void *lf = std::memchr(cur_, '\n', static_cast<std::size_t>(stream_.end() - cur_));
        if (lf != nullptr) {
            cur_ = static_cast<const char *>(lf) + 1;
            ++line_;
            return;
        }
        cur_ = stream_.end();
    }
}

}  // namespace varsko_crystal
