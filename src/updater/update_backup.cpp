/*
 * Accepts a backup document only when its top level is a JSON object whose catalog is an array,
 * then writes the bytes unchanged to a new file and answers its path. A SAX probe follows the
 * nesting depth while the parser runs, so the document is judged without being built in memory.
 * All tests on the input come before the first disk access, so a refused document leaves neither
 * folder nor file behind.
 */
#include "updater/update_backup.h"

#include <chrono>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/files/durable_files.h"
#include "updater/update_error.h"
#include "updater/update_state.h"

namespace vz::updater {
namespace {

namespace fs = std::filesystem;

// Looks at the top level only, without building the document (it may be large): the last member named
// "catalog" counts, as a reader that keeps the last of repeated keys would see it.
class CatalogProbe final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool acceptable() const { return top_is_object_ && catalog_is_array_; }

  bool null() override { return value(false); }
  bool boolean(bool) override { return value(false); }
  bool number_integer(number_integer_t) override { return value(false); }
  bool number_unsigned(number_unsigned_t) override { return value(false); }
  bool number_float(number_float_t, const string_t&) override { return value(false); }
  bool string(string_t&) override { return value(false); }
  bool binary(binary_t&) override { return value(false); }
  bool start_object(std::size_t) override {
    if (depth_ == 0) top_is_object_ = true;
    // Reported before the depth grows, so the object counts as a value of the level that holds it.
    // In {"catalog":[{"catalog":1}]} the array is met at depth 1 and accepted, while the inner key
    // sits at depth 3 and is ignored.
    value(false);
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    value(true);
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ == 1) at_catalog_ = k == "catalog";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // A value begins at the current depth.
  bool value(bool is_array) {
    // Clearing the mark ties it to one value. A repeated key passes here again, so "catalog":[]
    // followed by "catalog":1 ends as false.
    if (depth_ == 1 && at_catalog_) {
      catalog_is_array_ = is_array;
      at_catalog_ = false;
    }
    return true;
  }
  int depth_ = 0;
  bool top_is_object_ = false;
  bool at_catalog_ = false;
  bool catalog_is_array_ = false;
};

// The dump does the replacing and the parse undoes its quotes and escapes, so a valid path comes
// back unchanged.
std::string shown_as_text(const std::string& s) {
  // Bytes that are not UTF-8 become U+FFFD.
  return nlohmann::json::parse(nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
      .get<std::string>();
}

}  // namespace

bool backup_document_acceptable(std::string_view contents) {
  CatalogProbe probe;
  // The last argument makes the parse strict: further text after the document fails it.
  const bool parsed =
      nlohmann::json::sax_parse(contents.begin(), contents.end(), &probe, nlohmann::json::input_format_t::json, true);
  return parsed && probe.acceptable();
}

Result<std::string> backup_before_update(std::string_view contents, const std::optional<fs::path>& app_data) {
  using R = Result<std::string>;
  if (contents.size() > kBackupLimit) return R::error(update_error("UPD-BACKUP"));
  if (!backup_document_acceptable(contents)) return R::error(update_error("UPD-BACKUP"));
  if (!app_data) return R::error(update_error("UPD-BACKUP"));
  const fs::path folder = *app_data / "before-update";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return R::error(update_file_error(FileError::from_errno(ec.value()), "UPD-BACKUP"));
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 would put a negative number into the file name.
  if (since_epoch.count() < 0) return R::error(update_error("UPD-BACKUP"));
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  const fs::path file = folder / ("Zodudu-" + std::string(kProgramVersion) + "-" + std::to_string(ns) + ".vlvcbackup");
  if (auto e = files::write_new_file(file, contents))
    return R::error(update_file_error(FileError::from_errno(*e), "UPD-BACKUP"));
  return shown_as_text(file.string());
}

}  // namespace vz::updater
