// The update error texts, version numbers and the fresh status record.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <variant>

#include "records/update_records.h"
#include "updater/update_error.h"
#include "updater/update_error_catalog.h"
#include "updater/update_state.h"

namespace vz::updater {
namespace {

TEST(UpdateErrors, CatalogHoldsItsFortyOneCodes) {
  // The size is counted in bytes, where a Cyrillic letter takes two in UTF-8. Changing the
  // catalogue's text or its number of codes means changing these figures too.
  EXPECT_EQ(std::string(kUpdateErrorCatalogJson).size(), 9775u);
  EXPECT_EQ(catalog_size(), 41u);
  EXPECT_EQ(update_error("UPD-BUSY"),
            "[UPD-BUSY] Дождитесь завершения текущей проверки или скачивания и повторите действие.");
  // A code the catalogue does not hold gives the whole text of UPD-UNKNOWN; the code asked for
  // does not appear in it.
  const std::string unknown = update_error("UPD-FOO");
  EXPECT_EQ(unknown.rfind("[UPD-UNKNOWN] Не удалось выполнить обновление.", 0), 0u) << unknown;
  EXPECT_EQ(unknown, update_error("UPD-UNKNOWN"));
}

// `code` is what the failing step asks for and `expected_code` what the user gets. `detail` is the
// line added after the text, with its leading newline, or empty when the error has no system
// number.
struct FileErrorCase {
  const char* name;
  FileError error;
  const char* code;
  const char* expected_code;
  const char* detail;
};
// ctest shows the case's name.
void PrintTo(const FileErrorCase& c, std::ostream* os) { *os << c.name; }

class FileErrorMapping : public ::testing::TestWithParam<FileErrorCase> {};

TEST_P(FileErrorMapping, NamesTheCodeAndTheSystemNumber) {
  const auto& c = GetParam();
  // The expected text is built from the catalogue, so a new wording there does not break these
  // cases.
  EXPECT_EQ(update_file_error(c.error, c.code), update_error(c.expected_code) + c.detail);
}

// The system error can replace the code, depending on the step. A full disk or quota turns the
// backup, folder and replace codes into UPD-DISK-FULL but leaves UPD-HELPER-START. A busy file
// changes the replace code to UPD-REPLACE-LOCKED and leaves UPD-FOLDER-WRITE. The number after
// "Windows:" is the Linux errno, such as 28 for ENOSPC.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileErrorMapping,
    ::testing::Values(FileErrorCase{"DiskFullKeepsHelperStart", FileError::from_errno(ENOSPC), "UPD-HELPER-START",
                                    "UPD-HELPER-START", "\nWindows: 28"},
                      FileErrorCase{"DiskFullBackup", FileError::from_errno(ENOSPC), "UPD-BACKUP", "UPD-DISK-FULL",
                                    "\nWindows: 28"},
                      FileErrorCase{"QuotaFolderWrite", FileError::from_errno(EDQUOT), "UPD-FOLDER-WRITE",
                                    "UPD-DISK-FULL", "\nWindows: 122"},
                      FileErrorCase{"DiskFullReplace", FileError::from_errno(ENOSPC), "UPD-REPLACE-FAILED",
                                    "UPD-DISK-FULL", "\nWindows: 28"},
                      FileErrorCase{"BusyFolderWriteStays", FileError::from_errno(ETXTBSY), "UPD-FOLDER-WRITE",
                                    "UPD-FOLDER-WRITE", "\nWindows: 26"},
                      FileErrorCase{"BusyReplaceLocked", FileError::from_errno(ETXTBSY), "UPD-REPLACE-FAILED",
                                    "UPD-REPLACE-LOCKED", "\nWindows: 26"},
                      FileErrorCase{"AccessReplace", FileError::from_errno(EACCES), "UPD-REPLACE-FAILED",
                                    "UPD-REPLACE-ACCESS", "\nWindows: 13"},
                      FileErrorCase{"PermissionWithoutNumber", FileError{std::nullopt, true, false},
                                    "UPD-REPLACE-FAILED", "UPD-REPLACE-ACCESS", ""},
                      FileErrorCase{"OtherReplaceStays", FileError::from_errno(EIO), "UPD-REPLACE-FAILED",
                                    "UPD-REPLACE-FAILED", "\nWindows: 5"},
                      FileErrorCase{"NoNumberNoLine", FileError{}, "UPD-PROGRAM-READ", "UPD-PROGRAM-READ", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateErrors, DetailLines) {
  EXPECT_EQ(download_http_error("UPD-DOWNLOAD-HTTP", 503), update_error("UPD-DOWNLOAD-HTTP") + "\nHTTP: 503");
  // The expected version is shown in three parts and the one found in the file in four.
  EXPECT_EQ(file_version_error({1, 0, 2}, {1, 0, 1, 0}),
            update_error("UPD-FILE-VERSION") + "\nExpected: 1.0.2\nActual: 1.0.1.0");
  EXPECT_EQ(error_code_of(update_error("UPD-LEGACY")), "UPD-LEGACY");
  // A text without a code in front gives an empty string, not an error.
  EXPECT_EQ(error_code_of("no code"), "");
}

TEST(UpdateVersions, AcceptedAndRefusedTexts) {
  auto ok = [](const char* text) { return parse_update_version(text).value(); };
  // A missing third part counts as 0, which is why "1.0" and "1.0.0" are equal below.
  EXPECT_EQ(ok("1.2"), (Version{1, 2, 0}));
  EXPECT_EQ(ok("1.2.3"), (Version{1, 2, 3}));
  // 65535 is the highest part accepted; 65536 is among the refused texts.
  EXPECT_EQ(ok("65535.0.0"), (Version{65535, 0, 0}));
  // Refused are a wrong number of parts, empty parts, a leading zero, signs, blanks or a newline
  // at either end, and other characters. All give the same error.
  for (const char* bad : {"1.2.3.4", "1", "1..2", "01.2.3", "+1.2.3", "1.2.65536", "1.2.3 ", "", ".1.2", "1.2.", " 1.2",
                          "1.-2", "1.2.3\n", "1.0x1"}) {
    auto r = parse_update_version(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error_text(), update_error("UPD-CHECK-VERSION")) << bad;
  }
  EXPECT_GT(ok("1.0.1"), ok(kProgramVersion));
  EXPECT_EQ(ok("1.0"), ok("1.0.0"));
  // Parts are compared as numbers from the left, so the 2 outweighs both 99s.
  EXPECT_GT(ok("2.0.0"), ok("1.99.99"));
}

TEST(UpdateStatusRecord, FreshStateAnswersNothingOffered) {
  ::unsetenv("LOCALAPPDATA");
  ManagedState<UpdateState> state;
  auto status = update_status_snapshot(state).value();
  // The whole text is compared, so the order of the keys counts, and an unknown version or total
  // must be written as null rather than left out.
  EXPECT_EQ(
      serialize_update_status(status),
      R"({"currentVersion":"1.0","version":null,"notes":"","knownIssues":"","installed":false,"ready":false,"downloaded":0,"total":null})");
  // A poisoned state gives an error instead of a status that may be half changed.
  state.poison();
  EXPECT_EQ(update_status_snapshot(state).error_text(), update_error("UPD-UNKNOWN"));
}

TEST(UpdateStatusRecord, CheckAndDownloadMoveTheFields) {
  UpdateState s;
  // A successful start_check marks the updater busy until end_check; meanwhile neither a second
  // check nor a download may start.
  ASSERT_TRUE(s.start_check());
  EXPECT_FALSE(s.start_check());
  EXPECT_EQ(s.start_download().error_text(), update_error("UPD-BUSY"));
  s.end_check(Candidate{"1.0.1", "https://h/lib/Velvicast%20Zodudu.exe"});
  ASSERT_TRUE(s.start_download().ok());
  s.record_progress(10, 20);
  EXPECT_EQ(s.status().downloaded, 10u);
  EXPECT_EQ(s.status().total, 20u);
  // Handing over the bytes is what makes the download ready. The progress recorded before it is
  // not compared with their length.
  s.end_download(std::string("bytes"));
  EXPECT_TRUE(s.status().ready);
  // A second download first forgets the first one, keeping the candidate.
  ASSERT_TRUE(s.start_download().ok());
  EXPECT_FALSE(s.status().ready);
  EXPECT_EQ(s.status().downloaded, 0u);
  EXPECT_EQ(s.status().version, "1.0.1");
  // Ending without bytes is a failed download; it still ends the busy state, as the next check can
  // start.
  s.end_download(std::nullopt);
  // A new check forgets everything.
  ASSERT_TRUE(s.start_check());
  EXPECT_EQ(s.status().version, std::nullopt);
  s.end_check(std::nullopt);
  // The last check offered nothing, so there is no candidate to download. The answer is "not
  // ready", not "busy".
  EXPECT_EQ(s.start_download().error_text(), update_error("UPD-NOT-READY"));
}

}  // namespace
}  // namespace vz::updater
