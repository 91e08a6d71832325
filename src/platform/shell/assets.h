// The embedded web assets and the rules by which the shell's local origin serves them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vz {

// One file of the table: its path from the site root ("/index.html"), its bytes as one Brotli stream.
struct EmbeddedAsset {
  std::string_view path;
  const uint8_t* data;
  size_t size;
  size_t uncompressed_size;
};

// The inline-script hashes of one HTML page.
struct PageHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

// The whole table, as the build generates it. Sorted by path (byte order).
struct EmbeddedAssetTable {
  std::span<const EmbeddedAsset> files;
  std::span<const std::string_view> script_hashes;  // "'sha256-…'" in case-insensitive path order
  std::span<const PageHashes> page_hashes;
};

// The shell's asset interface over one table.
class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // The file's uncompressed bytes, or nothing. `path` begins with "/"; compared exactly.
  virtual std::optional<std::vector<uint8_t>> get(std::string_view path) const = 0;
  // The page-script hashes followed by the page's own inline-script hashes.
  virtual std::vector<std::string> csp_hashes(std::string_view html_path) const = 0;
};

class EmbeddedAssets final : public AssetSource {
 public:
  explicit EmbeddedAssets(EmbeddedAssetTable table) : table_(table) {}
  std::optional<std::vector<uint8_t>> get(std::string_view path) const override;
  std::vector<std::string> csp_hashes(std::string_view html_path) const override;
  const EmbeddedAssetTable& table() const { return table_; }

 private:
  EmbeddedAssetTable table_;
};

// Decompresses one Brotli stream; nothing when it is damaged.
std::optional<std::vector<uint8_t>> brotli_decompress(const uint8_t* data, size_t size, size_t size_hint = 0);

struct ServedAsset {
  std::vector<uint8_t> body;
  std::string media_type;
  std::optional<std::string> content_security_policy;  // set for HTML pages only
  std::string found_path;                              // the table key that answered
};

// Answers one request for `request_path` (the path of the requested address, still percent-encoded).
// Every path that names no file is answered with the host page; nothing when even that is missing.
std::optional<ServedAsset> serve_asset(const AssetSource& assets, std::string_view request_path,
                                       std::string_view policy);

// Helpers of serve_asset, exposed for the tests.
std::string normalize_request_path(std::string_view request_path);  // "index.html", "assets/x.js", …
std::string media_type_for(std::string_view request_path, const std::vector<uint8_t>& body);
// Adds the script hashes (and nonces) to `script-src` of a policy; directives keep their order.
std::string policy_with_sources(std::string_view policy, const std::vector<std::string>& script_sources,
                                const std::vector<std::string>& style_sources);

}  // namespace vz
