/*
 * Works out whether a failed read was given an extended or plain XYZ file, and words the hint for
 * it. The error message is looked at first, so the file is opened again only when the cell was the
 * trouble; its first lines are then split into words, and the words are judged as numbers or
 * symbols. An empty result means no hint, and with_layout_hint then rethrows the original error
 * unchanged.
 */
#include "atomfile_numpy/layout_hint.hpp"
#include "atomfile_numpy/structure.hpp"

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace atomfile_numpy {

namespace {

// The first `count` lines of the file (fewer at its end), each cut at 4096 bytes.
std::vector<std::string> first_lines(py::handle path, int count) {
    std::vector<std::string> lines;
    py::object shown;
    py::bytes name;
    try {
        name = path_bytes(path, "read_xyz", shown);
    } catch (py::error_already_set &) {
        // A path that cannot be converted gives no lines, hence no hint, and this second error
        // does not hide the reader's own.
        return lines;
    }
    std::FILE *file = std::fopen(PyBytes_AS_STRING(name.ptr()), "rb");
    if (file == nullptr) {
        return lines;
    }
    std::string line;
    int c = 0;
    while (static_cast<int>(lines.size()) < count && (c = std::fgetc(file)) != EOF) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (line.size() < 4096) {
            // Bytes past the cut are still read, only not stored, so the next line starts at the
            // right place and memory stays bounded.
            line += static_cast<char>(c);
        }
    }
    // A last line without a line end counts too, unless it is empty.
    if (static_cast<int>(lines.size()) < count && !line.empty()) {
        lines.push_back(line);
    }
    std::fclose(file);
    return lines;
}

// A real as the reader takes it: sign, digits with a point, an exponent of E or D; NaN, Inf.
bool is_real(const std::string &word) {
    std::size_t k = (!word.empty() && (word[0] == '+' || word[0] == '-')) ? 1 : 0;
    std::string rest;
    for (std::size_t j = k; j < word.size(); ++j) {
        rest += static_cast<char>(std::tolower(static_cast<unsigned char>(word[j])));
    }
    if (rest == "nan" || rest == "inf" || rest == "infinity") {
        return true;
    }
    std::size_t digits = 0;
    std::size_t j = 0;
    while (j < rest.size() && std::isdigit(static_cast<unsigned char>(rest[j]))) {
        ++j, ++digits;
    }
    if (j < rest.size() && rest[j] == '.') {
        ++j;
        while (j < rest.size() && std::isdigit(static_cast<unsigned char>(rest[j]))) {
            ++j, ++digits;
        }
    }
    // At least one digit is needed on either side of the point: "5." and ".5" pass, "." and "e5"
    // do not.
    if (digits == 0) {
        return false;
    }
    if (j < rest.size() && (rest[j] == 'e' || rest[j] == 'd')) {
        ++j;
        if (j < rest.size() && (rest[j] == '+' || rest[j] == '-')) {
            ++j;
        }
        const std::size_t start = j;
        while (j < rest.size() && std::isdigit(static_cast<unsigned char>(rest[j]))) {
            ++j;
        }
        if (j == start) {
            return false;
        }
    }
    // Anything left over refuses the word. "1.5D-3" is used up to its end and passes; "1.2(3)"
    // stops at the bracket and fails.
    return j == rest.size();
}

// An atomic number: an optional sign and decimal digits.
bool is_integer(const std::string &word) {
    std::size_t k = (!word.empty() && (word[0] == '+' || word[0] == '-')) ? 1 : 0;
    // Catches both the empty word (0 == 0) and a lone sign (1 == 1).
    if (k == word.size()) {
        return false;
    }
    for (; k < word.size(); ++k) {
        if (!std::isdigit(static_cast<unsigned char>(word[k]))) {
            return false;
        }
    }
    return true;
}

// A word that may be an element symbol: one to three letters.
bool is_symbol(const std::string &word) {
    if (word.empty() || word.size() > 3) {
        return false;
    }
    for (const char c : word) {
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

std::vector<std::string> words(const std::string &line) {
    // The last entry is the word being built. A separator opens a new one only when that entry has
    // text, so runs of separators add no empty words, and an entry still empty at the end is
    // dropped.
    std::vector<std::string> found(1);
    for (const char c : line) {
        if (c == ' ' || c == '\t' || c == ',' || c == '\r') {
            if (!found.back().empty()) {
                found.emplace_back();
            }
        } else {
            found.back() += c;
        }
    }
    if (found.back().empty()) {
        found.pop_back();
    }
    return found;
}

}  // namespace

std::string layout_hint(py::handle path, const std::string &message) {
    // Tied to the wording of the reader's messages: if these fragments change there, the hints
    // stop appearing.
    if (message.find(", cell(") == std::string::npos
        && message.find(", cell row") == std::string::npos) {
        return "";
    }
    const std::vector<std::string> lines = first_lines(path, 3);
    if (lines.size() < 2) {
        return "";
    }
    const std::string &second = lines[1];
    // Has to come before the count of reals: in Lattice="5 0 0 0 5 0 0 0 5" the seven inner
    // numbers stand as words of their own and would rule out a hint below.
    if (second.find("Lattice=") != std::string::npos
        || second.find("Properties=") != std::string::npos) {
        return "\n(hint) line 2 holds key=value pairs (Lattice=, Properties=): this is an "
               "extended XYZ file, which this reader does not take; it reads a cell on line 2 "
               "(\"cell: a11 a12 a13 | a21 a22 a23 | a31 a32 a33\"). Read extended XYZ with "
               "ase.io.read(path, format=\"extxyz\").";
    }
    const std::vector<std::string> found = words(second);
    std::size_t reals = 0;
    for (const std::string &w : found) {
        reals += is_real(w) ? 1 : 0;
    }
    // Three or more reals may be a cell written without its keyword, so no hint is given. A
    // comment such as "step 10 energy -3.5" has two and goes on, as does an empty line.
    if ((!found.empty() && found[0] == "cell:") || reals >= 3 || lines.size() < 3) {
        return "";
    }
    // A plain XYZ file's third line is its first atom: an element and three coordinates.
    const std::vector<std::string> atom = words(lines[2]);
    // The size test guards the indexing after it; columns beyond the fourth are allowed.
    if (atom.size() < 4 || !(is_integer(atom[0]) || is_symbol(atom[0])) || !is_real(atom[1])
        || !is_real(atom[2]) || !is_real(atom[3])) {
        return "";
    }
    return "\n(hint) line 2 is a comment, not a cell: this looks like a plain XYZ file, which "
           "this reader does not take; it reads a cell on line 2 (\"cell: a11 a12 a13 | a21 "
           "a22 a23 | a31 a32 a33\"). Read plain XYZ with ase.io.read(path, format=\"xyz\") or "
           "pymatgen's Molecule.from_file(path).";
}

}  // namespace atomfile_numpy
