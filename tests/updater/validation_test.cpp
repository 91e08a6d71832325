// Validation of downloaded programs: the fixture program and copies of it with one thing changed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "fixture_support.h"
#include "updater/program_validation.h"
#include "updater/update_error.h"

namespace vz::updater {
namespace {

using test::fixture_program;

// One row of the table below. `bytes` is a callable, so the program or its altered copy is made
// when the case runs, while `expected` is already computed when the table is built. `name` becomes
// the test's suffix, so it must be unique and hold only characters GoogleTest accepts there.
struct ValidationCase {
  const char* name;
  std::function<std::string()> bytes;
  const char* version;
  std::string expected;  // "" passes
};
// ctest shows the case's name.
void PrintTo(const ValidationCase& c, std::ostream* os) { *os << c.name; }

class ProgramValidation : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(ProgramValidation, AnswersItsCode) {
  const auto& c = GetParam();
  auto r = validate_update_executable(c.bytes(), c.version);
  EXPECT_EQ(r.error_text(), c.expected);
}

std::string invalid() { return update_error("UPD-FILE-INVALID"); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramValidation,
    ::testing::Values(
        ValidationCase{"AsBuilt", fixture_program, "1.0.1", ""},
        ValidationCase{"OtherVersion", fixture_program, "1.0.2",
                       update_error("UPD-FILE-VERSION") + "\nExpected: 1.0.2\nActual: 1.0.1.0"},
        ValidationCase{"BuildNotZero", [] { return test::with_note_version(fixture_program(), 1, 0, 1, 5); }, "1.0.1",
                       update_error("UPD-FILE-VERSION") + "\nExpected: 1.0.1\nActual: 1.0.1.5"},
        ValidationCase{"AnnouncedNotAVersion", [] { return std::string("not a program"); }, "1.0.x",
                       update_error("UPD-CHECK-VERSION")},
        ValidationCase{"ThirtyTwoBit", [] { return test::as_32_bit(fixture_program()); }, "1.0.1", invalid()},
        ValidationCase{"SharedLibrary", [] { return test::as_shared_library(fixture_program()); }, "1.0.1", invalid()},
        ValidationCase{"Truncated", [] { return fixture_program().substr(0, 4000); }, "1.0.1", invalid()},
        ValidationCase{"SixtyThreeBytes", [] { return fixture_program().substr(0, 63); }, "1.0.1", invalid()},
        ValidationCase{"NotElf", [] { return std::string(4096, 'M'); }, "1.0.1", invalid()},
        ValidationCase{"OtherMachine",
                       [] {
                         auto b = fixture_program();
                         // Bytes 18 and 19 are the ELF header's machine field, low byte first, so
                         // B7 00 reads as 0x00B7.
                         b[18] = 0xB7;  // AArch64
                         b[19] = 0;
                         return b;
                       },
                       "1.0.1", invalid()},
        ValidationCase{"BigEndian",
                       [] {
                         auto b = fixture_program();
                         // Byte 5 of the ELF identification gives the byte order, and 2 means
                         // big-endian. Only this mark changes; the fields after it keep their
                         // order.
                         b[5] = 2;
                         return b;
                       },
                       "1.0.1", invalid()},
        ValidationCase{"OtherProduct", [] { return test::with_note_product(fixture_program(), "Velvicast Studio"); },
                       "1.0.1", update_error("UPD-FILE-PRODUCT")},
        ValidationCase{"ProductTrailingBlank",
                       [] { return test::with_note_product(fixture_program(), "Velvicast Zodudu "); }, "1.0.1",
                       update_error("UPD-FILE-PRODUCT")},
        ValidationCase{"ProductOtherCase",
                       [] { return test::with_note_product(fixture_program(), "velvicast zodudu"); }, "1.0.1",
                       update_error("UPD-FILE-PRODUCT")},
        ValidationCase{"WrongSignature",
                       [] {
                         auto b = fixture_program();
                         // Spoils the first byte of the note's descriptor and leaves the ELF
                         // headers alone, so the expected code is the metadata one, not
                         // `invalid()`.
                         b[test::note_desc_offset(b)] = 0;
                         return b;
                       },
                       "1.0.1", update_error("UPD-FILE-METADATA")},
        ValidationCase{"NotAProgramNote",
                       [] {
                         auto b = fixture_program();
                         // The descriptor's first byte stays intact here, so the refusal has to
                         // come from this field.
                         b[test::note_desc_offset(b) + 4] = 2;  // file type
                         return b;
                       },
                       "1.0.1", update_error("UPD-FILE-METADATA")},
        ValidationCase{"NoVersionNote", [] { return test::read_bytes("/proc/self/exe"); }, "1.0.1",
                       update_error("UPD-FILE-METADATA")}),
    [](const auto& info) { return std::string(info.param.name); });

// Uses the same program and version as the AsBuilt row, so only the temporary folder can make the
// result differ. TMPDIR belongs to the whole process and must be put back for later tests.
TEST(ProgramValidationTemp, UnwritableTemporaryFolderAnswersTempWrite) {
  const char* old = std::getenv("TMPDIR");
  // Copied before `setenv`, which may invalidate the text `getenv` returned.
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", "/nonexistent-vz-temp", 1);
  auto r = validate_update_executable(fixture_program(), "1.0.1");
  // Tests the pointer, not `saved`, because `saved` is "" both for an unset variable and for an
  // empty one. After the change `old` is only compared with null, never read through.
  if (old)
    ::setenv("TMPDIR", saved.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  EXPECT_EQ(r.error_text(), update_error("UPD-TEMP-WRITE") + "\nWindows: 2");
}

}  // namespace
}  // namespace vz::updater
