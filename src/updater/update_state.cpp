/*
 * Keeps the updater's progress through a check and a download, and parses the version numbers it
 * compares. One busy flag covers both operations, so neither can start while the other runs, and
 * each successful start needs its matching end call or the state stays busy. A check leaves a
 * candidate, which a download then requires. The methods take no lock themselves; the snapshot
 * function shows the locked way in.
 */
#include "updater/update_state.h"

#include <charconv>
#include <filesystem>
#include <vector>

#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "updater/update_error.h"

namespace vz::updater {

namespace fs = std::filesystem;

// Splits at every dot first and judges the parts afterwards: "1.4" gives {1, 4, 0}, while "1.04",
// "1." and "1.65536" are refused.
Result<Version> parse_update_version(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() < 2 || parts.size() > 3) return fail(update_error("UPD-CHECK-VERSION"));
  Version v{0, 0, 0};
  for (size_t i = 0; i < parts.size(); ++i) {
    uint16_t n = 0;
    auto [p, ec] = std::from_chars(parts[i].data(), parts[i].data() + parts[i].size(), n);
    // The number written back must be the part itself: no sign, blank, leading zero or overflow.
    if (ec != std::errc() || p != parts[i].data() + parts[i].size() || std::to_string(n) != parts[i])
      return fail(update_error("UPD-CHECK-VERSION"));
    v[i] = n;
  }
  return v;
}

// An unknown data folder or program path answers false, so the copy then counts as not installed.
bool is_legacy_install() {
  auto local = paths::local_root();
  if (!local) return false;
  const fs::path installed = *local / "Velvicast Zodudu";
  auto program = process::own_program_path();
  if (!program) return false;
  const fs::path folder = program->parent_path();
  if (folder.empty()) return false;
  // Component by component, letter case counting.
  if (folder.lexically_normal() != installed.lexically_normal()) return false;
  std::error_code ec;
  return fs::is_regular_file(folder / "uninstall", ec);
}

UpdateStatus UpdateState::status() const {
  UpdateStatus s;
  s.currentVersion = "1.0";
  if (candidate_) s.version = candidate_->version;
  s.installed = is_legacy_install();
  s.ready = download_.has_value();
  s.downloaded = downloaded_;
  s.total = total_;
  return s;
}

// A refused start changes nothing, so the running operation keeps its candidate and progress.
bool UpdateState::start_check() {
  if (busy_) return false;
  busy_ = true;
  candidate_.reset();
  download_.reset();
  downloaded_ = 0;
  total_.reset();
  return true;
}

void UpdateState::end_check(std::optional<Candidate> accepted) {
  busy_ = false;
  candidate_ = std::move(accepted);
}

// Busy is tested first: a running check has already cleared the candidate, and the caller should
// hear UPD-BUSY rather than UPD-NOT-READY. The candidate is returned as a copy and also stays in
// the state, so a failed download can be started again without a new check.
Result<Candidate> UpdateState::start_download() {
  if (busy_) return fail(update_error("UPD-BUSY"));
  if (!candidate_) return fail(update_error("UPD-NOT-READY"));
  busy_ = true;
  download_.reset();
  downloaded_ = 0;
  total_.reset();
  return *candidate_;
}

void UpdateState::record_progress(uint64_t downloaded, std::optional<uint64_t> total) {
  downloaded_ = downloaded;
  total_ = total;
}

// The progress figures are left as last recorded; the next start clears them.
void UpdateState::end_download(std::optional<std::string> bytes) {
  busy_ = false;
  download_ = std::move(bytes);
}

UpdateStatus update_status_of(const UpdateState& state) { return state.status(); }

// The guard lives until the record is built, so its fields all belong to one moment of the state.
Result<UpdateStatus> update_status_snapshot(ManagedState<UpdateState>& state) {
  auto guard = state.lock();
  if (guard.poisoned()) return fail(update_error("UPD-UNKNOWN"));
  return update_status_of(*guard);
}

}  // namespace vz::updater
