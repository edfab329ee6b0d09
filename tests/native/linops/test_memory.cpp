#include "operator/operator.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

using varsko::Operator;

namespace {

// The VmFlags of the mapping that holds `address`, from /proc/self/smaps ("" if none does).
std::string mapping_flags(const void *address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t begin = 0, end = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> begin >> dash >> end && dash == '-') {
            inside = begin <= at && at < end;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line + " ";
        }
    }
    return "";
}

bool kernel_has_huge_pages() {
    return std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled").good();
}

}  // namespace

// Blocks of 4 MiB and more ask for transparent huge pages ("hg" in the mapping's flags), both
// the operator's own matrix and what Armadillo allocates for a result.
TEST(ArmadilloMemory, LargeBlocksAskForHugePages) {
    if (!kernel_has_huge_pages()) {
        GTEST_SKIP() << "this kernel has no transparent huge pages";
    }
    Operator<double> op;
    op.matrix->eye(1000, 1000);  // 8 MB
    const char *middle = reinterpret_cast<const char *>(op.matrix->memptr()) + (4 << 20);
    EXPECT_NE(mapping_flags(middle).find(" hg "), std::string::npos) << mapping_flags(middle);

    const Operator<double> sum = op + op;
    ASSERT_EQ(sum.matrix->n_rows, 1000u);
    middle = reinterpret_cast<const char *>(sum.matrix->memptr()) + (4 << 20);
    EXPECT_NE(mapping_flags(middle).find(" hg "), std::string::npos) << mapping_flags(middle);
}

// Every block keeps Armadillo's own alignment: 16 bytes, 32 from 1 KiB.
TEST(ArmadilloMemory, BlocksKeepArmadillosAlignment) {
    Operator<std::complex<double>> op;
    for (const arma::uword n : {5u, 10u, 300u, 1000u}) {
        op.matrix->set_size(n, n + 1);
        const std::uintptr_t alignment = n * (n + 1) * 16 >= 1024 ? 32 : 16;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(op.matrix->memptr()) % alignment, 0u) << n;
    }
}
