// The self-updater's managed state `UpdateState` (the offered version, the download and its progress),
// the status record it answers, version numbers and the installed-copy test.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/managed_state.h"
#include "platform/core/result.h"
#include "records/update_records.h"

namespace vz::updater {

// The running program's version, compared with offered versions and naming the backup files.
inline constexpr const char* kProgramVersion = "1.0.0";

using Version = std::array<uint16_t, 3>;  // major, minor, patch

// Two or three parts of 0..65535 in their shortest decimal form; else the UPD-CHECK-VERSION text.
Result<Version> parse_update_version(std::string_view text);

// An installed copy (its folder is "Velvicast Zodudu" in the local application data folder and holds an
// "uninstall" file) cannot update itself in place.
bool is_legacy_install();

// One per process, registered first among the managed states; changes only under its lock.
class UpdateState {
 public:
  // The status record (the installed-copy test taken afresh).
  UpdateStatus status() const;
  bool busy() const { return busy_; }

  // A check starts: forgets the candidate, the download and the progress. False while busy.
  bool start_check();
  // A check ends: its accepted candidate (none: no newer version, or the check failed).
  void end_check(std::optional<Candidate> accepted);

  // A download starts: the candidate to fetch, or the refusal (the UPD-BUSY or UPD-NOT-READY text).
  Result<Candidate> start_download();
  void record_progress(uint64_t downloaded, std::optional<uint64_t> total);
  // A download ends: the validated bytes, or none on failure.
  void end_download(std::optional<std::string> bytes);

  // The accepted candidate and its validated download, when both are there.
  const Candidate* candidate() const { return candidate_ ? &*candidate_ : nullptr; }
  const std::string* download() const { return download_ ? &*download_ : nullptr; }

 private:
  std::optional<uint64_t> total_;
  std::optional<Candidate> candidate_;
  std::optional<std::string> download_;
  uint64_t downloaded_ = 0;
  bool busy_ = false;
};

// The status of a locked state.
UpdateStatus update_status_of(const UpdateState& state);
// Body of studio_update_status: waits for the lock; a poisoned state answers the UPD-UNKNOWN text.
Result<UpdateStatus> update_status_snapshot(ManagedState<UpdateState>& state);

}  // namespace vz::updater

namespace vz {
using updater::UpdateState;
}
