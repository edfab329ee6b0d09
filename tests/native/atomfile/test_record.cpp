/*
 * Checks the state of a record around a read: which arrays are allocated, how coordinates lie in
 * memory, that a copy shares nothing, and what a failed read reports. Failures are looked at both
 * as the xyz_error that read_xyz throws and as the message and exit status of the C binding. The
 * binding ends the process, so those checks run in a child process through EXPECT_EXIT.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/resource.h>

#include "binding/atomfile_c_binding.hpp"
#include "crystal/crystal.hpp"
#include "scratch_dir.hpp"

using varsko_crystal::crystal;
using varsko_crystal::xyz_error;

namespace {

// The six coordinates all differ, so each place in the array shows which value went there.
const char *const two_atoms = "2\ncell: 1 0 0 | 0 1 0 | 0 0 1\n8 1 2 3\n1 4 5 6\n";
const char *const no_atoms = "0\ncell: 1 2 3 | 4 5 6 | 7 8 9\n";

// The error that reading `text` into `cryst` throws.
xyz_error read_failure(crystal &cryst, const std::string &text) {
    scratch_dir dir;
    try {
        varsko_crystal::read_xyz(cryst, dir.write("in.xyz", text));
    } catch (const xyz_error &e) {
        return e;
    }
    // Reached only when the read succeeded; the exception then fails the calling test, as there is
    // no error to return.
    throw std::runtime_error("read without error");
}

}  // namespace

TEST(Record, FreshRecordHasBothArraysAbsent) {
    const crystal c;
    EXPECT_FALSE(c.name.allocated());
    EXPECT_FALSE(c.xyz.allocated());
}

TEST(Record, ReadAllocatesExactBoundsColumnByColumn) {
    scratch_dir dir;
    crystal c;
    varsko_crystal::read_xyz(c, dir.write("in.xyz", two_atoms));
    ASSERT_TRUE(c.name.allocated());
    ASSERT_TRUE(c.xyz.allocated());
    EXPECT_EQ(c.name.size(), 2u);
    EXPECT_EQ(c.xyz.size(), 6u);
    const double column_by_column[6] = {1, 4, 2, 5, 3, 6};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(c.xyz.data()[k], column_by_column[k]);
    c.release();
    EXPECT_FALSE(c.name.allocated());
    EXPECT_FALSE(c.xyz.allocated());
}

TEST(Record, CountZeroAllocatesEmptyArraysAndReadsTheCell) {
    scratch_dir dir;
    crystal c;
    varsko_crystal::read_xyz(c, dir.write("in.xyz", no_atoms));
    EXPECT_EQ(c.natom, 0);
    // An array of size 0 is still allocated, which differs from the absent arrays of a fresh
    // record: a second read into this record is refused.
    EXPECT_TRUE(c.name.allocated());
    EXPECT_TRUE(c.xyz.allocated());
    EXPECT_EQ(c.xyz.size(), 0u);
    EXPECT_EQ(c.cell[2][0], 7.0);
}

TEST(Record, CopyIsDeep) {
    scratch_dir dir;
    crystal original;
    varsko_crystal::read_xyz(original, dir.write("in.xyz", two_atoms));
    crystal copy = original;
    // Changes one value in each array of the copy; if either array were shared, the original would
    // show the change.
    copy.coord(2, 3) = -1;
    copy.name.data()[0] = {'X', 'x'};
    EXPECT_EQ(original.coord(2, 3), 6.0);
    EXPECT_EQ(original.name.data()[0][0], 'O');
    const crystal fresh_copy = crystal();
    EXPECT_FALSE(fresh_copy.xyz.allocated());
}

TEST(Record, ReadingIntoAnAllocatedRecordFails) {
    crystal c;
    {
        scratch_dir dir;
        varsko_crystal::read_xyz(c, dir.write("in.xyz", no_atoms));
    }
    const xyz_error e = read_failure(c, two_atoms);
    EXPECT_EQ(e.what_kind, xyz_error::kind::already_allocated);
    EXPECT_STREQ(e.what(), "Attempting to allocate already allocated variable 'cryst'");
    // The check comes after the count and cell steps: the new count has been stored.
    EXPECT_EQ(c.natom, 2);

    crystal name_only;
    // One allocated array is enough for the refusal: here the names alone, in the next test the
    // coordinates alone, with size 0.
    name_only.name.allocate(1);
    EXPECT_EQ(read_failure(name_only, two_atoms).what_kind, xyz_error::kind::already_allocated);
}

TEST(Record, AlreadyAllocatedDiagnosticAndExitStatus) {
    crystal c;
    c.xyz.allocate(0);
    const xyz_error e = read_failure(c, two_atoms);
    const std::string prefix = "At line 57 of file ";
    const std::string text = atomfile_c_binding::diagnostic(e);
    ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0) << text;
    // The source path is what stands between the prefix and the first line feed. It must name a
    // file that exists, so a bare file name would pass only when run from its directory.
    const std::string source = text.substr(prefix.size(), text.find('\n') - prefix.size());
    EXPECT_EQ(std::filesystem::path(source).filename(), "read_xyz.cpp");
    EXPECT_TRUE(std::filesystem::exists(source)) << source;
    EXPECT_EQ(text.substr(text.find('\n')),
              "\nError: Attempting to allocate already allocated variable 'cryst'\n");
    EXPECT_EXIT(atomfile_c_binding::exit_with_diagnostic(e),
                testing::ExitedWithCode(2),
                "At line 57 of file .*read_xyz.cpp");
}

TEST(Record, AllocationFailure) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#endif
    scratch_dir dir;
    // The count is the largest 32-bit signed integer. Three doubles for each atom take 2147483647
    // * 3 * 8 = 51539607528 bytes, the number expected in the message, which no longer fits in 32
    // bits.
    const std::string path = dir.write("huge.xyz", "2147483647\ncell: 1 0 0 | 0 1 0 | 0 0 1\n");
    const auto limit_memory = [] {
        // Called only inside EXPECT_EXIT, so the limit of 1 GiB binds the child and not the
        // remaining tests. The hard limit is lowered too, so an unprivileged child can't raise it
        // again.
        const rlimit one_gib = {rlim_t(1) << 30, rlim_t(1) << 30};
        setrlimit(RLIMIT_AS, &one_gib);
    };
    EXPECT_EXIT(
        {
            limit_memory();
            c_read_xyz(path.c_str());
        },
        testing::ExitedWithCode(1),
        "Cannot allocate memory\nIn file '.*read_xyz.cpp', around line 58: Error allocating "
        "51539607528 bytes");
    // The same failure as an exception of the reader; exit code 3 says it was the expected one.
    EXPECT_EXIT(
        {
            limit_memory();
            crystal c;
            try {
                varsko_crystal::read_xyz(c, path);
            } catch (const xyz_error &e) {
                // Exit code 4 means an xyz_error with the wrong kind or size, or coordinates left
                // allocated; 5, below, means that the read did not throw.
                std::exit(e.what_kind == xyz_error::kind::allocation && e.bytes == 51539607528u
                                  && !c.xyz.allocated()
                              ? 3
                              : 4);
            }
            std::exit(5);
        },
        testing::ExitedWithCode(3),
        "");
}

TEST(Record, ParseDiagnosticNamesPositionUnitAndReason) {
    scratch_dir dir;
    const std::string path = dir.write("bad.xyz", "1\ncell: 1 0 0 | 0 1 0 | 0 0 1\n6 1 x 3\n");
    EXPECT_EXIT(c_read_xyz(path.c_str()),
                testing::ExitedWithCode(2),
                "At line [0-9]+ of file .*read_xyz.cpp \\(unit = 101, file = '.*bad.xyz'\\)\n"
                "Error: line 3, atom 1 y coordinate: expected a real number, found 'x'\n");
}
