#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace varsko_crystal {

// A symbol is exactly two characters, blank-padded: hydrogen is 'H', ' '.
using element_symbol = std::array<char, 2>;

struct element {
    std::int32_t number;
    double mass;
    element_symbol symbol;
};

// The 118 elements; entry i (1 to 118) is elements[i - 1]. Holds nothing meaningful until
// initialize() has run.
struct element_map {
    std::array<element, 118> elements;

    // Number of the first entry whose symbol equals `symbol` under blank-padded,
    // case-sensitive comparison; 0 if none does.
    std::int32_t get_element_number(std::string_view symbol) const;
    // Symbol of entry `number`; two blanks for a number outside 1 to 118.
    element_symbol get_element_symbol(std::int32_t number) const {
        if (number < 1 || number > 118)
            return {' ', ' '};
        return entry(number).symbol;
    }
    void initialize();

    const element &entry(std::int32_t number) const {
        return elements[number - 1];
    }
};

void initialize_element_map(element_map &map);

// The table and its reverse: atomic numbers by the two blank-padded characters of a symbol,
// spelled exactly as the table spells them; 0 where no element has them.
class symbol_numbers {
public:
    symbol_numbers();
    std::int32_t operator()(char c0, char c1) const {
        const auto u0 = static_cast<unsigned char>(c0);
        const auto u1 = static_cast<unsigned char>(c1);
        return u0 < 128 && u1 < 128 ? by_symbol_[u0 * 128 + u1] : 0;
    }
    const element_map &table() const {
        return table_;
    }

private:
    element_map table_;
    std::array<std::uint8_t, std::size_t{128} * 128> by_symbol_{};
};

}  // namespace varsko_crystal
