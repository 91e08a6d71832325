// Generic credentials of the current user, kept in the desktop's secret store (Secret Service through
// libsecret). One credential per target name: its secret bytes and the user name it was saved with.
// Items persist in the user's default collection, so they outlive the session like a local-machine credential.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vz::secrets {

// Bytes of a secret; overwritten with zeros before the memory goes back.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::span<const uint8_t> bytes);
  ~SecretBytes();
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  std::span<const uint8_t> bytes() const { return {data_.data(), data_.size()}; }
  size_t size() const { return data_.size(); }
  void wipe();

 private:
  std::vector<uint8_t> data_;
};

// Overwrites memory with zeros in a way the compiler keeps.
void wipe_memory(void* data, size_t size);

enum class StoreResult { Ok, NotFound, Failed };

struct CredentialRead {
  StoreResult result = StoreResult::NotFound;
  SecretBytes secret;     // when Ok
  std::string user_name;  // when Ok
  int error_code = 0;     // when Failed: the code of the store's error
};

struct CredentialChange {
  StoreResult result = StoreResult::Ok;  // delete: NotFound when nothing was stored
  int error_code = 0;
};

CredentialRead read_generic_credential(const std::string& target);
// Creates or replaces the credential of `target`.
CredentialChange write_generic_credential(const std::string& target, const std::string& user_name,
                                          std::span<const uint8_t> secret);
CredentialChange delete_generic_credential(const std::string& target);

}  // namespace vz::secrets
