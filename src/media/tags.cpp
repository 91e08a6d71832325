#include "media/tags.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "media/ffmpeg_input.h"
#include "media/file_facts.h"
#include "media/image_sniff.h"
#include "platform/core/path_text.h"

namespace vz::media {
namespace {

std::string trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// What the tag reader lets the demuxer read: tag data up to 1 MiB and one picture up to 2 MiB.
constexpr uint64_t kTagDataBytes = uint64_t(1) << 20;
constexpr uint64_t kPictureBytes = uint64_t(2) << 20;

}  // namespace

uint64_t leading_id3v2_size(int fd) {
  // Only what fstat() counts is read: a file of the system such as /proc/kmsg reports no size and would
  // make a read wait for good.
  struct stat st {};
  uint8_t h[10];
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < off_t(sizeof h)) return 0;
  if (::pread(fd, h, sizeof h, 0) != ssize_t(sizeof h)) return 0;
  if (h[0] != 'I' || h[1] != 'D' || h[2] != '3' || h[3] < 2 || h[3] > 4) return 0;
  if ((h[6] | h[7] | h[8] | h[9]) & 0x80) return 0;
  const uint64_t body = uint64_t(h[6]) << 21 | uint64_t(h[7]) << 14 | uint64_t(h[8]) << 7 | h[9];
  return 10 + body + (h[3] == 4 && (h[5] & 0x10) ? 10 : 0);
}

MetadataKept flac_blocks_over_limits(int fd, uint64_t tag_bytes, uint64_t picture_bytes) {
  // A picture block holds its type, media type, description and image size besides the image.
  constexpr uint64_t kPictureHeaderBytes = 64 * 1024;
  // FLAC files carry a handful of blocks; a walk longer than this is left to the demuxer unchanged.
  constexpr size_t kMostBlocks = 4096;
  // Block types; a seek table (3) is left to the demuxer, which takes it as an index.
  constexpr int kComment = 4, kCueSheet = 5, kPicture = 6;
  struct stat st {};
  uint8_t h[4];
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 8) return {};
  if (::pread(fd, h, 4, 0) != 4 || std::memcmp(h, "fLaC", 4) != 0) return {};
  struct Block {
    int64_t offset, length;
    uint8_t header;
    bool hidden;
  };
  std::vector<Block> blocks;
  uint64_t tags = 0;
  bool hidden_tags = false;
  for (int64_t at = 4;;) {
    if (blocks.size() == kMostBlocks || at + 4 > st.st_size || ::pread(fd, h, 4, at) != 4) return {};
    const int type = h[0] & 0x7F;
    const int64_t length = 4 + (int64_t(h[1]) << 16 | int64_t(h[2]) << 8 | int64_t(h[3]));
    if (at + length > st.st_size) return {};
    bool hidden = false;
    if (type == kPicture) {
      hidden = picture_bytes == 0 || uint64_t(length) > picture_bytes + kPictureHeaderBytes;
    } else if ((type == kComment || type == kCueSheet) && !blocks.empty()) {
      hidden_tags = hidden_tags || tags + uint64_t(length) > tag_bytes;
      hidden = hidden_tags;
      if (!hidden) tags += uint64_t(length);
    }
    blocks.push_back({at, length, h[0], hidden});
    at += length;
    if (h[0] & 0x80) break;
  }
  MetadataKept kept;
  for (const Block& b : blocks) {
    if (!b.hidden) continue;
    if (!kept.hidden.empty() && kept.hidden.back().offset + kept.hidden.back().length == b.offset)
      kept.hidden.back().length += b.length;
    else
      kept.hidden.push_back({b.offset, b.length});
  }
  if (blocks.back().hidden) {
    // The stream information block comes first and is never hidden, so one block always remains.
    for (auto b = blocks.rbegin(); b != blocks.rend(); ++b)
      if (!b->hidden) {
        kept.patched.push_back({b->offset, uint8_t(b->header | 0x80)});
        break;
      }
  }
  return kept;
}

namespace {

constexpr uint32_t box_type(const char (&name)[5]) {
  return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 | uint32_t(uint8_t(name[2])) << 8 |
         uint32_t(uint8_t(name[3]));
}
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The walk over the boxes of an MP4 file that finds the item values the demuxer is kept from.
class Mp4ItemWalk {
 public:
  Mp4ItemWalk(int fd, uint64_t tag_bytes, uint64_t picture_bytes)
      : fd_(fd), tag_bytes_(tag_bytes), picture_bytes_(picture_bytes) {}

  MetadataKept walk(int64_t file_size) {
    Box box;
    for (int64_t at = 0; box_at(at, file_size, box); at = box.end)
      if (box.type == box_type("moov")) {
        container(box, 0);  // the demuxer reads the first movie box only
        break;
      }
    return std::move(kept_);
  }

 private:
  // Boxes looked at in all: a walk longer than this leaves the rest to the demuxer unchanged.
  static constexpr size_t kMostBoxes = 4096;
  // How far into a meta box its handler box is looked for (the demuxer takes the first "hdlr" it finds).
  static constexpr int64_t kHandlerSearch = 256;
  static constexpr int kDeepest = 4;

  struct Box {
    int64_t at = 0, body = 0, end = 0;
    uint32_t type = 0;
  };

  // The box at `at`, which must fit before `end` (a size of 0 runs to `end`, 1 is followed by 64 bits).
  bool box_at(int64_t at, int64_t end, Box& box) {
    uint8_t h[16];
    if (++boxes_ > kMostBoxes || end - at < 8 || ::pread(fd_, h, 8, at) != 8) return false;
    uint64_t size = be32(h);
    int64_t header = 8;
    if (size == 1) {
      if (end - at < 16 || ::pread(fd_, h + 8, 8, at + 8) != 8) return false;
      size = uint64_t(be32(h + 8)) << 32 | be32(h + 12);
      header = 16;
    } else if (size == 0) {
      size = uint64_t(end - at);
    }
    if (size < uint64_t(header) || size > uint64_t(end - at)) return false;
    box = {at, at + header, at + int64_t(size), be32(h + 4)};
    return true;
  }

  // The children of the movie box, a track, a user data box or the part of a meta box after its header.
  void container(const Box& parent, int depth) {
    if (depth > kDeepest) return;
    Box box;
    for (int64_t at = parent.body; box_at(at, parent.end, box); at = box.end) {
      if ((box.type == box_type("trak") && parent.type == box_type("moov")) || box.type == box_type("udta"))
        container(box, depth + 1);
      else if (box.type == box_type("meta"))
        meta(box, depth + 1);
      else if (box.type == box_type("ilst"))
        items(box);
    }
  }

  // The demuxer reads a meta box's children from the first "hdlr" among its 32-bit words.
  void meta(const Box& box, int depth) {
    uint8_t word[4];
    for (int64_t at = box.body; box.end - at > 8 && at < box.body + kHandlerSearch; at += 4) {
      if (::pread(fd_, word, 4, at) != 4) return;
      if (be32(word) == box_type("hdlr")) {
        if (at - 4 >= box.body) container(Box{box.at, at - 4, box.end, box.type}, depth);
        return;
      }
    }
  }

  void items(const Box& list) {
    Box item;
    for (int64_t at = list.body; box_at(at, list.end, item); at = item.end) {
      if (item.type == box_type("----"))
        free_form(item);
      else
        values(item);
    }
  }

  // The value boxes of an item, as the demuxer reads them: one "data" box after another, each at least 16
  // bytes (size, name, type, locale) and within the item. The first one kept from it ends the item there.
  void values(const Box& item) {
    constexpr uint32_t kJpeg = 13, kPng = 14, kBmp = 27;
    uint8_t h[12];
    for (int64_t at = item.body; item.end - at > 8;) {
      if (::pread(fd_, h, sizeof h, at) != ssize_t(sizeof h) || be32(h + 4) != box_type("data")) return;
      const int64_t size = be32(h);
      if (size < 16 || size > item.end - at) return;
      const uint32_t kind = be32(h + 8);
      const bool picture = item.type == box_type("covr") || kind == kJpeg || kind == kPng || kind == kBmp;
      if (picture ? picture_bytes_ == 0 || uint64_t(size - 16) > picture_bytes_ : over_tag_limit(uint64_t(size))) {
        kept_.patched.push_back({at + 4, uint8_t('D')});
        return;
      }
      at += size;
    }
  }

  // A free-form item holds its name space, name and value as parts the demuxer reads whole, starting with
  // the first; one whose first part is not one of those is not read at all.
  void free_form(const Box& item) {
    uint8_t h[8];
    if (item.end - item.body <= 12 || ::pread(fd_, h, sizeof h, item.body) != ssize_t(sizeof h)) return;
    const uint32_t first = be32(h + 4);
    if (first != box_type("mean") && first != box_type("name") && first != box_type("data")) return;
    if (over_tag_limit(uint64_t(item.end - item.at))) kept_.patched.push_back({item.body + 4, uint8_t(h[4] ^ 0x20)});
  }

  // Tag values count until their sum would pass the limit; from then on every further one is kept back.
  bool over_tag_limit(uint64_t bytes) {
    over_ = over_ || tags_ + bytes > tag_bytes_;
    if (!over_) tags_ += bytes;
    return over_;
  }

  int fd_;
  uint64_t tag_bytes_, picture_bytes_;
  uint64_t tags_ = 0;
  bool over_ = false;
  size_t boxes_ = 0;
  MetadataKept kept_;
};

}  // namespace

MetadataKept mp4_items_over_limits(int fd, uint64_t tag_bytes, uint64_t picture_bytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return Mp4ItemWalk(fd, tag_bytes, picture_bytes).walk(st.st_size);
}

MetadataKept metadata_over_limits(int fd, uint64_t tag_bytes, uint64_t picture_bytes) {
  MetadataKept flac = flac_blocks_over_limits(fd, tag_bytes, picture_bytes);
  if (!flac.hidden.empty() || !flac.patched.empty()) return flac;
  return mp4_items_over_limits(fd, tag_bytes, picture_bytes);
}

namespace {

enum class Standard { None, Title, Artist, Album, Tempo };

// FFmpeg's names for the standard keys of ID3v2, Vorbis comments and MP4 atoms.
Standard standard_key(const std::string& key) {
  const std::string k = upper_ascii(key);
  if (k == "TITLE") return Standard::Title;
  if (k == "ARTIST") return Standard::Artist;
  if (k == "ALBUM") return Standard::Album;
  if (k == "TBPM" || k == "BPM" || k == "TMPO" || k == "TEMPO") return Standard::Tempo;
  return Standard::None;
}

std::optional<uint32_t> read_tempo(const std::string& text) {
  std::string_view t(text);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size() || t.empty()) return std::nullopt;
  if (!(v > 0 && v <= 400)) return std::nullopt;
  return uint32_t(std::round(v));
}

bool is_key_tag(const std::string& key) {
  std::string k;
  for (char c : upper_ascii(trim(key)))
    if (c != ' ' && c != '-' && c != '_') k += c;
  return k == "KEY" || k == "TKEY" || k == "CAMELOT" || k == "INITIALKEY" || k == "MUSICALKEY" || k == "CAMELOTKEY";
}

std::vector<TagEntry> entries_of(const AVDictionary* dict) {
  std::vector<TagEntry> out;
  const AVDictionaryEntry* e = nullptr;
  while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX))) out.push_back({e->key, e->value});
  return out;
}

std::string declared_type_of(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_NONE:
      return "";
    case AV_CODEC_ID_MJPEG:
      return "image/jpeg";
    case AV_CODEC_ID_PNG:
      return "image/png";
    case AV_CODEC_ID_WEBP:
      return "image/webp";
    default:
      return std::string("image/") + avcodec_get_name(id);
  }
}

}  // namespace

std::string path_extension(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return "";
  return std::string(name.substr(dot + 1));
}

void read_tag_values(const std::vector<TagEntry>& tags, const std::vector<TagPicture>& pictures, FileTags& out,
                     bool with_pictures) {
  for (const auto& tag : tags) {
    const std::string value = trim(tag.value);
    if (value.empty()) continue;
    switch (standard_key(tag.key)) {
      case Standard::Title:
        if (!out.title) out.title = value;
        break;
      case Standard::Artist:
        if (!out.artist) out.artist = value;
        break;
      case Standard::Album:
        if (!out.album) out.album = value;
        break;
      case Standard::Tempo:
        if (!out.bpm) out.bpm = read_tempo(value);
        break;
      case Standard::None:
        break;
    }
    if (!out.key && is_key_tag(tag.key)) out.key = parse_musical_key(value);
  }
  if (!with_pictures) return;
  for (const auto& picture : pictures) {
    const bool considered = !out.picture || (picture.front_cover && !out.picture_is_front_cover);
    if (!considered) continue;
    if (auto data = sniff_image_mime(picture.declared_type, picture.bytes)) {
      out.picture = std::move(*data);
      out.picture_is_front_cover = picture.front_cover;
    }
  }
}

FileTags read_file_tags(const std::string& path, bool with_pictures) {
  FileTags tags;
  auto fd = open_for_reading(path);
  if (!fd.ok()) return tags;
  // A file without a size holds no tags to be read (nothing of it is read at all).
  struct stat st {};
  if (::fstat(*fd, &st) != 0 || st.st_size <= 0) {
    ::close(*fd);
    return tags;
  }
  FfmpegInput::Options options;
  options.extension_hint = path_extension(path);
  options.find_stream_info = false;
  // The demuxer reads a tag ahead of the stream whole, pictures and all: one larger than the tag data and
  // a picture together may hold is passed over unread (the stream behind it is still recognised).
  const uint64_t leading_tag = leading_id3v2_size(*fd);
  if (leading_tag > kTagDataBytes + kPictureBytes) options.skip_initial_bytes = int64_t(leading_tag);
  // The FLAC and MP4 demuxers read every comment, item and picture whole: those beyond the limits stay
  // unseen.
  MetadataKept kept = metadata_over_limits(*fd, kTagDataBytes, with_pictures ? kPictureBytes : 0);
  options.hidden = std::move(kept.hidden);
  options.patched = std::move(kept.patched);
  auto input = FfmpegInput::open((*fd), options);
  if (!input.ok()) return tags;
  AVFormatContext* fmt = (*input)->format();

  // The container's tags first (an ID3v2 tag ahead of an MP3 stream is among them), then those of the
  // audio track (Vorbis comments live there). Pictures are let go at once when none is wanted, and one
  // above 2 MiB is never looked at.
  std::vector<TagPicture> pictures;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    AVStream* st = fmt->streams[i];
    if (!(st->disposition & AV_DISPOSITION_ATTACHED_PIC) || st->attached_pic.size <= 0) continue;
    if (!with_pictures || uint64_t(st->attached_pic.size) > kPictureBytes) {
      av_packet_unref(&st->attached_pic);
      continue;
    }
    const AVDictionaryEntry* comment = av_dict_get(st->metadata, "comment", nullptr, 0);
    pictures.push_back(TagPicture{
        declared_type_of(st->codecpar->codec_id), comment && std::string_view(comment->value) == "Cover (front)",
        std::string_view(reinterpret_cast<const char*>(st->attached_pic.data), size_t(st->attached_pic.size))});
  }
  read_tag_values(entries_of(fmt->metadata), pictures, tags, with_pictures);
  const int audio = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (audio >= 0) read_tag_values(entries_of(fmt->streams[audio]->metadata), {}, tags, with_pictures);
  return tags;
}

Result<std::optional<std::string>> read_audio_cover(const std::string& path) {
  auto stamp = stat_file(path);
  if (!stamp.ok()) return fail("Файл обложки недоступен: " + stamp.error_text());
  // A folder, or a symbolic link whatever it leads to: only a file itself is read.
  struct stat link {};
  const bool symbolic_link = ::lstat(text_to_path(path).c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  if (stamp->directory || symbolic_link) return fail("Выберите аудиофайл для чтения обложки");
  return read_file_tags(path, true).picture;
}

}  // namespace vz::media
