/*
 * Reads, writes and deletes credentials with libsecret's synchronous calls, which block the
 * calling thread. Lookups match on the target alone, while the user name is a second attribute of
 * the stored item; a write therefore has to remove items left under other user names. Secrets are
 * handed out in a move-only buffer that is zeroed before release. Library errors are held by a
 * small owner that frees them on return, and their codes are passed on as non-zero numbers.
 */
#include "platform/secrets/credential_store.h"

#include <libsecret/secret.h>
#include <string.h>

#include <utility>

namespace vz::secrets {

void wipe_memory(void* data, size_t size) {
  // The data pointer of an empty vector may be null, so an empty range is left alone.
  if (data != nullptr && size > 0) ::explicit_bzero(data, size);
}

SecretBytes::SecretBytes(std::span<const uint8_t> bytes) : data_(bytes.begin(), bytes.end()) {}
SecretBytes::~SecretBytes() { wipe(); }
// Taking over the buffer leaves no second copy of the bytes behind; the source ends up empty.
SecretBytes::SecretBytes(SecretBytes&& other) noexcept : data_(std::move(other.data_)) { other.data_.clear(); }
SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    // The old bytes are zeroed here because the move assignment below frees or replaces their
    // buffer without clearing it.
    wipe();
    data_ = std::move(other.data_);
    other.data_.clear();
  }
  return *this;
}
void SecretBytes::wipe() {
  // Zeroing must come before clear(): afterwards the size is 0 and nothing would be overwritten.
  wipe_memory(data_.data(), data_.size());
  data_.clear();
}

namespace {

const SecretSchema* credential_schema() {
  // With SECRET_SCHEMA_NONE the schema name takes part in matching, so items saved under one name
  // are not found under another. The null entry ends the attribute list.
  static const SecretSchema schema = {"com.velvicast.zodudu.GenericCredential",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// Frees the error on each way out of a function; g_clear_error does nothing when none was set.
struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() { g_clear_error(&error); }
};

GHashTable* target_attributes(const std::string& target) {
  // The key is a literal and has no free function; the value is a copy that the table frees. The
  // caller releases the table.
  GHashTable* attrs = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
  g_hash_table_insert(attrs, const_cast<char*>("target"), g_strdup(target.c_str()));
  return attrs;
}

// Every item stored under `target`; null and `error` set on failure.
GList* items_of(const std::string& target, SecretSearchFlags flags, GError** error) {
  GHashTable* attrs = target_attributes(target);
  GList* items = secret_service_search_sync(nullptr, credential_schema(), attrs, flags, nullptr, error);
  g_hash_table_unref(attrs);
  return items;
}

}  // namespace

CredentialRead read_generic_credential(const std::string& target) {
  CredentialRead out;
  ErrorHolder err;
  // Unlocking may prompt the user. Without SECRET_SEARCH_ALL the search returns at most one match.
  GList* items = items_of(target, SecretSearchFlags(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), &err.error);
  if (err.error != nullptr) {
    out.result = StoreResult::Failed;
    // A code of 0 would look like success, so it becomes -1.
    out.error_code = err.error->code == 0 ? -1 : err.error->code;
    g_list_free_full(items, g_object_unref);
    return out;
  }
  if (items == nullptr) {
    out.result = StoreResult::NotFound;
    return out;
  }
  auto* item = SECRET_ITEM(items->data);
  SecretValue* value = secret_item_get_secret(item);
  if (value == nullptr) {
    // The item exists but its secret could not be loaded.
    out.result = StoreResult::Failed;
    out.error_code = -1;
  } else {
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    // SecretBytes copies the data, which belongs to `value` and must not be used once that is
    // released.
    out.secret = SecretBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data), length));
    secret_value_unref(value);  // libsecret keeps secrets in memory that it clears when freed
    out.result = StoreResult::Ok;
    GHashTable* attrs = secret_item_get_attributes(item);
    // A missing user name leaves the field empty, and the read still counts as Ok.
    if (auto* user = static_cast<const char*>(g_hash_table_lookup(attrs, "username"))) out.user_name = user;
    g_hash_table_unref(attrs);
  }
  g_list_free_full(items, g_object_unref);
  return out;
}

CredentialChange write_generic_credential(const std::string& target, const std::string& user_name,
                                          std::span<const uint8_t> secret) {
  CredentialChange out;
  ErrorHolder err;
  SecretValue* value =
      secret_value_new(reinterpret_cast<const gchar*>(secret.data()), gssize(secret.size()), "text/plain");
  gboolean ok =
      secret_password_store_binary_sync(credential_schema(), SECRET_COLLECTION_DEFAULT, target.c_str(), value, nullptr,
                                        &err.error, "target", target.c_str(), "username", user_name.c_str(), nullptr);
  secret_value_unref(value);
  if (!ok || err.error != nullptr) {
    out.result = StoreResult::Failed;
    out.error_code = err.error != nullptr && err.error->code != 0 ? err.error->code : -1;
    return out;
  }
  // The store replaces an item with the same attributes only; one saved under another user name goes now,
  // so that the target names exactly one credential.
  ErrorHolder search_err;
  GList* items = items_of(target, SECRET_SEARCH_ALL, &search_err.error);
  for (GList* l = items; l != nullptr; l = l->next) {
    auto* item = SECRET_ITEM(l->data);
    GHashTable* attrs = secret_item_get_attributes(item);
    auto* user = static_cast<const char*>(g_hash_table_lookup(attrs, "username"));
    // Compared before the table is released, since `user` points into it. After a save as "ann", a
    // write as "bob" deletes the "ann" item and keeps the new one.
    bool other = user == nullptr || user_name != user;
    g_hash_table_unref(attrs);
    if (other) {
      ErrorHolder del_err;
      secret_item_delete_sync(item, nullptr, &del_err.error);
    }
  }
  g_list_free_full(items, g_object_unref);
  return out;
}

CredentialChange delete_generic_credential(const std::string& target) {
  CredentialChange out;
  ErrorHolder err;
  // The user name is left out, so the item matches whichever name it was saved with.
  gboolean removed =
      secret_password_clear_sync(credential_schema(), nullptr, &err.error, "target", target.c_str(), nullptr);
  // The call returns false both on failure and when nothing matched, so the error has to be looked
  // at first.
  if (err.error != nullptr) {
    out.result = StoreResult::Failed;
    out.error_code = err.error->code == 0 ? -1 : err.error->code;
    return out;
  }
  out.result = removed ? StoreResult::Ok : StoreResult::NotFound;
  return out;
}

}  // namespace vz::secrets
