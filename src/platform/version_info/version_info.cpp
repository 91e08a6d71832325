/*
 * Finds a file's version note by walking the ELF program headers with libelf and returns its
 * descriptor bytes undecoded; an open failure comes back as the errno, while a file that is not
 * ELF or holds no match gives an empty optional.
 */
#include "platform/version_info/version_info.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace vz::version_info {

std::variant<std::optional<std::string>, int> read_version_note(const std::filesystem::path& file) {
  static std::once_flag once;
  std::call_once(once, [] { elf_version(EV_CURRENT); });
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  std::optional<std::string> found;
  Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
  size_t count = 0;
  if (elf != nullptr && elf_kind(elf) == ELF_K_ELF && elf_getphdrnum(elf, &count) == 0) {
    for (size_t i = 0; i < count && !found; ++i) {
      GElf_Phdr ph;
      if (gelf_getphdr(elf, static_cast<int>(i), &ph) == nullptr || ph.p_type != PT_NOTE || ph.p_filesz == 0) continue;
      // An 8-aligned segment pads note names and descriptors to 8 bytes, others to 4; the wrong
      // type would misplace the notes that follow.
      Elf_Data* data = elf_getdata_rawchunk(elf, static_cast<int64_t>(ph.p_offset), ph.p_filesz,
                                            ph.p_align == 8 ? ELF_T_NHDR8 : ELF_T_NHDR);
      if (data == nullptr) continue;
      size_t offset = 0, name_at = 0, desc_at = 0;
      GElf_Nhdr nh;
      while ((offset = gelf_getnote(data, offset, &nh, &name_at, &desc_at)) > 0) {
        const char* base = static_cast<const char*>(data->d_buf);
        // The stored name size counts the closing zero: 9 letters give 10.
        const size_t owner_size = std::strlen(kNoteOwner) + 1;
        if (nh.n_type == kNoteType && nh.n_namesz == owner_size &&
            std::memcmp(base + name_at, kNoteOwner, owner_size) == 0) {
          // Copied, because elf_end() frees the data.
          found = std::string(base + desc_at, nh.n_descsz);
          break;
        }
      }
    }
  }
  if (elf != nullptr) elf_end(elf);
  ::close(fd);
  return found;
}

}  // namespace vz::version_info
