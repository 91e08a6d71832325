#include "updater/program_validation.h"

#include <elf.h>

#include <array>
#include <cstring>
#include <variant>

#include "platform/files/durable_files.h"
#include "platform/version_info/version_info.h"
#include "updater/update_error.h"
#include "updater/update_state.h"

namespace vz::updater {
namespace {

constexpr uint64_t kEhdrSize = 64;
constexpr uint64_t kPhdrSize = 56;
constexpr uint64_t kShdrSize = 64;
constexpr uint16_t kMaxSegments = 96;
constexpr uint32_t kMaxNoteSize = 1'048'576;

// Reads a little-endian field only when it lies wholly inside the bytes.
class Bytes {
 public:
  explicit Bytes(std::string_view b) : b_(b) {}
  uint64_t size() const { return b_.size(); }
  bool within(uint64_t offset, uint64_t length) const { return offset <= b_.size() && length <= b_.size() - offset; }
  template <class T>
  std::optional<T> read(uint64_t offset) const {
    if (!within(offset, sizeof(T))) return std::nullopt;
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
      v |= static_cast<T>(static_cast<T>(static_cast<unsigned char>(b_[offset + i])) << (8 * i));
    return v;
  }

 private:
  std::string_view b_;
};

}  // namespace

bool elf_structure_valid(std::string_view data) {
  const Bytes b(data);
  // Length.
  if (b.size() < kEhdrSize || b.size() > kProgramSizeLimit) return false;
  // Identification: magic, 64-bit class, little endian, current version.
  if (std::memcmp(data.data(), ELFMAG, SELFMAG) != 0) return false;
  if (data[EI_CLASS] != ELFCLASS64) return false;
  if (data[EI_DATA] != ELFDATA2LSB) return false;
  if (data[EI_VERSION] != EV_CURRENT) return false;
  // Machine.
  if (b.read<uint16_t>(offsetof(Elf64_Ehdr, e_machine)) != EM_X86_64) return false;
  // Kind of file: an executable or a position-independent one (told from a shared library below).
  const uint16_t type = *b.read<uint16_t>(offsetof(Elf64_Ehdr, e_type));
  if (type != ET_EXEC && type != ET_DYN) return false;
  if (b.read<uint16_t>(offsetof(Elf64_Ehdr, e_ehsize)) != kEhdrSize) return false;
  // Segment table.
  const uint64_t phoff = *b.read<uint64_t>(offsetof(Elf64_Ehdr, e_phoff));
  const uint16_t phentsize = *b.read<uint16_t>(offsetof(Elf64_Ehdr, e_phentsize));
  const uint16_t phnum = *b.read<uint16_t>(offsetof(Elf64_Ehdr, e_phnum));
  if (phnum < 1 || phnum > kMaxSegments || phentsize != kPhdrSize) return false;
  if (phoff < kEhdrSize || !b.within(phoff, phnum * kPhdrSize)) return false;
  // Section table (a program may carry none).
  const uint64_t shoff = *b.read<uint64_t>(offsetof(Elf64_Ehdr, e_shoff));
  const uint16_t shentsize = *b.read<uint16_t>(offsetof(Elf64_Ehdr, e_shentsize));
  const uint16_t shnum = *b.read<uint16_t>(offsetof(Elf64_Ehdr, e_shnum));
  const uint16_t shstrndx = *b.read<uint16_t>(offsetof(Elf64_Ehdr, e_shstrndx));
  if (shnum == 0 && shoff != 0) return false;  // extended numbering: not a table this program would have
  if (shnum > 0) {
    if (shentsize != kShdrSize || shnum >= SHN_LORESERVE) return false;
    if (shoff < kEhdrSize || !b.within(shoff, uint64_t{shnum} * kShdrSize)) return false;
    if (shstrndx != SHN_UNDEF && shstrndx >= shnum) return false;
  }
  // Each segment's bytes inside the file; a program has an interpreter unless it is a plain executable.
  bool interpreter = false;
  for (uint16_t i = 0; i < phnum; ++i) {
    const uint64_t at = phoff + i * kPhdrSize;
    const uint32_t p_type = *b.read<uint32_t>(at + offsetof(Elf64_Phdr, p_type));
    const uint64_t p_offset = *b.read<uint64_t>(at + offsetof(Elf64_Phdr, p_offset));
    const uint64_t p_filesz = *b.read<uint64_t>(at + offsetof(Elf64_Phdr, p_filesz));
    if (p_filesz != 0 && !b.within(p_offset, p_filesz)) return false;
    if (p_type == PT_INTERP) interpreter = p_filesz > 1;
  }
  // Each section that has bytes in the file lies inside it, after the file header.
  for (uint16_t i = 0; i < shnum; ++i) {
    const uint64_t at = shoff + i * kShdrSize;
    const uint32_t sh_type = *b.read<uint32_t>(at + offsetof(Elf64_Shdr, sh_type));
    const uint64_t sh_offset = *b.read<uint64_t>(at + offsetof(Elf64_Shdr, sh_offset));
    const uint64_t sh_size = *b.read<uint64_t>(at + offsetof(Elf64_Shdr, sh_size));
    if (sh_type == SHT_NOBITS || sh_type == SHT_NULL || sh_size == 0) continue;
    if (sh_offset < kEhdrSize || !b.within(sh_offset, sh_size)) return false;
  }
  // A position-independent file without an interpreter is a shared library.
  if (type == ET_DYN && !interpreter) return false;
  return true;
}

Result<void> validate_update_executable(std::string_view bytes, std::string_view announced_version) {
  auto announced = parse_update_version(announced_version);
  if (!announced) return announced.failure();
  const Version expected = *announced;

  if (!elf_structure_valid(bytes)) return fail(update_error("UPD-FILE-INVALID"));

  // The version reader works on a file, as it would on the installed program.
  auto temp = files::TempFile::create("vlvc-update-check-", bytes);
  if (auto* e = std::get_if<int>(&temp)) return fail(update_file_error(FileError::from_errno(*e), "UPD-TEMP-WRITE"));
  auto note = version_info::read_version_note(std::get<files::TempFile>(temp).path());
  if (auto* e = std::get_if<int>(&note)) return fail(update_file_error(FileError::from_errno(*e), "UPD-FILE-METADATA"));
  const auto& desc = std::get<std::optional<std::string>>(note);
  if (!desc || desc->empty() || desc->size() > kMaxNoteSize) return fail(update_error("UPD-FILE-METADATA"));
  const Bytes d(*desc);
  if (d.size() < version_info::kFixedSize) return fail(update_error("UPD-FILE-METADATA"));
  if (d.read<uint32_t>(0) != version_info::kSignature || d.read<uint32_t>(4) != 1u)
    return fail(update_error("UPD-FILE-METADATA"));
  const std::array<uint16_t, 4> actual{*d.read<uint16_t>(8), *d.read<uint16_t>(10), *d.read<uint16_t>(12),
                                       *d.read<uint16_t>(14)};
  if (actual[0] != expected[0] || actual[1] != expected[1] || actual[2] != expected[2] || actual[3] != 0)
    return fail(file_version_error(expected, actual));
  // The product name: present, and up to its zero byte exactly this product's (a text that is not valid
  // UTF-8 cannot be).
  if (desc->size() == version_info::kFixedSize) return fail(update_error("UPD-FILE-METADATA"));
  std::string_view product(desc->data() + version_info::kFixedSize, desc->size() - version_info::kFixedSize);
  product = product.substr(0, product.find('\0'));
  if (product != kProductName) return fail(update_error("UPD-FILE-PRODUCT"));
  return {};
}

}  // namespace vz::updater
