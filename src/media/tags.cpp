#include "media/tags.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>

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
