#include "media/tags.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/bswap.h>
#include <libavutil/crc.h>
#include <libavutil/dict.h>
#include <libavutil/intreadwrite.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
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

namespace {

// The whole size of the ID3v2 tag whose 10-byte header is `h`, 0 when it is none the demuxer reads.
uint64_t id3v2_tag_size(const uint8_t* h) {
  if (h[0] != 'I' || h[1] != 'D' || h[2] != '3' || h[3] < 2 || h[3] > 4) return 0;
  if ((h[6] | h[7] | h[8] | h[9]) & 0x80) return 0;
  const uint64_t body = uint64_t(h[6]) << 21 | uint64_t(h[7]) << 14 | uint64_t(h[8]) << 7 | h[9];
  return 10 + body + (h[3] == 4 && (h[5] & 0x10) ? 10 : 0);
}

}  // namespace

uint64_t leading_id3v2_size(int fd) {
  // Only what fstat() counts is read: a file of the system such as /proc/kmsg reports no size and would
  // make a read wait for good.
  struct stat st {};
  uint8_t h[10];
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < off_t(sizeof h)) return 0;
  if (::pread(fd, h, sizeof h, 0) != ssize_t(sizeof h)) return 0;
  return id3v2_tag_size(h);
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

namespace {

// Small reads here and there in a file, through one buffer.
class FileWindow {
 public:
  FileWindow(int fd, int64_t size) : fd_(fd), size_(size) {}
  int64_t size() const { return size_; }

  bool read(int64_t at, uint8_t* out, size_t n) {
    if (at < 0 || int64_t(n) > size_ - at) return false;
    while (n > 0) {
      if (at < start_ || at >= start_ + int64_t(filled_)) {
        const ssize_t got = ::pread(fd_, buffer_.data(), buffer_.size(), at);
        if (got <= 0) return false;
        start_ = at;
        filled_ = size_t(got);
      }
      const size_t part = std::min(n, size_t(start_ + int64_t(filled_) - at));
      std::memcpy(out, buffer_.data() + (at - start_), part);
      out += part;
      at += int64_t(part);
      n -= part;
    }
    return true;
  }

 private:
  int fd_;
  int64_t size_;
  int64_t start_ = 0;
  size_t filled_ = 0;
  std::array<uint8_t, 16384> buffer_{};
};

// The walk over the pages of an Ogg file that finds the comments the demuxer is kept from. The demuxer
// puts each packet together from its pages and reads a comment packet whole: its vendor string, the
// comment count and the comments, each a 32-bit length and "KEY=value"; it skips a comment whose key is
// empty. A dropped comment stays in the packet, merged with the dropped comments that follow it into one
// comment that begins with "=" (its length and the count shown changed), and every page that lies wholly
// inside those bytes is cut out: the packet the demuxer puts together is then shorter by those pages, and
// what remains of the dropped comments is at most the two pages at their ends.
//
// A chained file is links of streams one after another, each beginning with its own first pages and
// headers; the demuxer reads a later link's headers, comments included, when its reading gets there, and
// takes them as the stream's tags from then on. Each link's comments are held to the limits on their own.
class OggCommentWalk {
 public:
  OggCommentWalk(int fd, int64_t size, uint64_t tag_bytes, uint64_t picture_bytes, MetadataReach reach)
      : file_(fd, size), tag_bytes_(tag_bytes), picture_bytes_(picture_bytes), reach_(reach) {}

  MetadataKept walk() {
    // Once a link's headers are all followed, whatever comes after (the file's end, a page that cannot be
    // followed) ends the walk with what the links so far gave; before that it changes nothing.
    auto stop = [&] { return complete_ ? finish() : MetadataKept{}; };
    for (int64_t at = leading_tags_end();;) {
      if (pages_.size() == kMostPages) return stop();
      uint8_t h[27 + 255];
      if (!file_.read(at, h, 27) || std::memcmp(h, "OggS", 4) != 0 || h[4] != 0) return stop();
      const int segments = h[26];
      if (!file_.read(at + 27, h + 27, size_t(segments))) return stop();
      int64_t body = 0;
      for (int i = 0; i < segments; ++i) body += h[27 + i];
      const Page page{at, 27 + segments, body};
      if (page.header + body > file_.size() - at) return stop();
      at += page.header + body;
      const uint8_t flags = h[5];
      const uint32_t serial = AV_RL32(h + 14);
      Stream* stream = find(serial);
      if (flags & kFirstPage) {
        if (begun_) {
          // A stream that begins after sound has been read: the next link of a chained file, whose headers
          // matter only to a demuxer that reads on through the sound.
          if (reach_ == MetadataReach::Open) {
            if (stream) return stop();
            continue;
          }
          next_link();
        } else if (stream) {
          return stop();  // a stream that begins twice
        }
        streams_.emplace_back();
        streams_.back().serial = serial;
        stream = &streams_.back();
      } else {
        if (!stream) continue;  // a page of no stream that began here
        begun_ = true;
      }
      if (stream->done) continue;
      // A page continues a packet exactly when the one before left it unfinished.
      if (bool(flags & kContinued) != !stream->packet.empty()) return stop();
      pages_.push_back(page);
      const size_t index = pages_.size() - 1;
      int64_t offset = page.at + page.header;
      for (int i = 0; i < segments && !stream->done; ++i) {
        const int lacing = h[27 + i];
        if (lacing > 0) {
          if (!stream->packet.empty() && stream->packet.back().page == index)
            stream->packet.back().length += lacing;
          else
            stream->packet.push_back({stream->packet_bytes, offset, lacing, index, false});
          stream->packet_bytes += lacing;
          offset += lacing;
        }
        if (lacing < 255 && !packet_done(*stream)) return stop();
      }
      // A page that the packet still being put together fills alone could be cut out of it.
      if (!stream->done && !stream->packet.empty() && stream->packet.back().page == index)
        stream->packet.back().whole_page = stream->packet.back().length == body;
      if (all_done()) {
        complete_ = true;
        if (reach_ == MetadataReach::Open) break;
      }
    }
    return finish();
  }

 private:
  // Pages looked at in all (at least 256 MiB of comments, even in the smallest pages a muxer writes);
  // a file whose comments run longer is left to the demuxer unchanged.
  static constexpr size_t kMostPages = 1 << 16;
  // Comments looked at in one packet: the rest of a longer list is kept from the demuxer.
  static constexpr size_t kMostComments = 1 << 18;
  // A picture comment holds its type, media type, description and image size besides the image.
  static constexpr uint64_t kPictureHeaderBytes = 64 * 1024;
  static constexpr uint8_t kContinued = 1, kFirstPage = 2;

  enum class Codec { Unknown, Vorbis, Opus, Flac };
  struct Page {
    int64_t at, header, body;
  };
  // Where a run of a packet's bytes lies in one page.
  struct Piece {
    int64_t packet_at, file_at, length;
    size_t page;
    bool whole_page;  // the page holds these bytes and nothing else
  };
  struct Stream {
    uint32_t serial = 0;
    Codec codec = Codec::Unknown;
    int packets = 0;
    std::vector<Piece> packet;  // the packet being put together
    int64_t packet_bytes = 0;
    bool done = false;
  };

  bool all_done() const {
    for (const auto& s : streams_)
      if (!s.done) return false;
    return !streams_.empty();
  }

  Stream* find(uint32_t serial) {
    for (auto& s : streams_)
      if (s.serial == serial) return &s;
    return nullptr;
  }

  // The streams of the link before are over (a packet of theirs left unfinished is never read whole), and
  // the tag data of the new link counts from nothing.
  void next_link() {
    streams_.clear();
    begun_ = false;
    tags_ = 0;
    over_ = false;
  }

  // The demuxer reads the ID3v2 tags at the start of a file, one after another, before it looks for the
  // first page.
  int64_t leading_tags_end() {
    int64_t at = 0;
    uint8_t h[10];
    for (uint64_t tag = 0; file_.read(at, h, sizeof h) && (tag = id3v2_tag_size(h)) > 0;) {
      if (tag > uint64_t(file_.size() - at)) break;
      at += int64_t(tag);
    }
    return at;
  }

  // The piece of the packet holding its byte `at`, or none.
  static const Piece* piece_of(const std::vector<Piece>& packet, int64_t at) {
    auto after = std::upper_bound(packet.begin(), packet.end(), at,
                                  [](int64_t a, const Piece& piece) { return a < piece.packet_at; });
    if (after == packet.begin()) return nullptr;
    const Piece& piece = *(after - 1);
    return at < piece.packet_at + piece.length ? &piece : nullptr;
  }

  // Reads `n` bytes of the packet at `at`, wherever its pages put them.
  bool packet_read(const std::vector<Piece>& packet, int64_t at, uint8_t* out, size_t n) {
    while (n > 0) {
      const Piece* piece = piece_of(packet, at);
      if (!piece) return false;
      const size_t part = size_t(std::min<int64_t>(int64_t(n), piece->packet_at + piece->length - at));
      if (!file_.read(piece->file_at + (at - piece->packet_at), out, part)) return false;
      out += part;
      at += int64_t(part);
      n -= part;
    }
    return true;
  }

  // One packet of a stream is complete; false when the file cannot be followed further.
  bool packet_done(Stream& s) {
    const int index = s.packets++;
    uint8_t head[8] = {};
    const size_t known = size_t(std::min<int64_t>(s.packet_bytes, sizeof head));
    if (!packet_read(s.packet, 0, head, known)) return false;
    auto starts = [&](const char* magic, size_t n) { return known >= n && std::memcmp(head, magic, n) == 0; };
    if (index == 0) {
      if (starts("\x01vorbis", 7))
        s.codec = Codec::Vorbis;
      else if (starts("OpusHead", 8))
        s.codec = Codec::Opus;
      else if (starts("\x7F"
                      "FLAC",
                      5))
        s.codec = Codec::Flac;
      else
        s.done = true;  // a stream the studio does not read, or not one at all
    } else if (s.codec == Codec::Vorbis || s.codec == Codec::Opus) {
      // The comments are the second packet: after "\x03vorbis" up to the framing byte, after "OpusTags"
      // up to the packet's end.
      if (s.codec == Codec::Vorbis && starts("\x03vorbis", 7) && s.packet_bytes > 8)
        comments(s, 7, s.packet_bytes - 1);
      else if (s.codec == Codec::Opus && starts("OpusTags", 8))
        comments(s, 8, s.packet_bytes);
      s.done = true;
    } else if (s.codec == Codec::Flac) {
      // Each metadata block is a packet of its own until the first audio frame; the demuxer reads the
      // comments of a comment block and nothing of a picture block.
      constexpr int kComment = 4, kPicture = 6;
      if (known == 0 || head[0] == 0xFF) {
        s.done = true;
      } else if ((head[0] & 0x7F) == kComment && s.packet_bytes > 4) {
        comments(s, 4, s.packet_bytes);
      } else if ((head[0] & 0x7F) == kPicture &&
                 (picture_bytes_ == 0 || uint64_t(s.packet_bytes) > picture_bytes_ + kPictureHeaderBytes)) {
        hide_inside(s, 4, s.packet_bytes);
      }
      if (head[0] & 0x80) s.done = true;
    }
    s.packet.clear();
    s.packet_bytes = 0;
    return true;
  }

  // Cuts out the pages that hold nothing but the packet's bytes from `from` to `to`; answers how many
  // bytes of them remain. The pages where the packet begins and ends always stay (they hold its header,
  // and the end of its lacing), so the demuxer still finds its start and its end.
  int64_t hide_inside(const Stream& s, int64_t from, int64_t to) {
    int64_t remain = to - from;
    for (const Piece& piece : s.packet)
      if (piece.whole_page && piece.packet_at >= from && piece.packet_at + piece.length <= to) {
        hidden_pages_.push_back(piece.page);
        remain -= piece.length;
      }
    return remain;
  }

  void patch(const Stream& s, int64_t at, uint8_t byte) {
    const Piece* piece = piece_of(s.packet, at);
    if (!piece) return;
    patched_.push_back({piece->file_at + (at - piece->packet_at), byte});
    patched_pages_.push_back(piece->page);
  }
  void patch32(const Stream& s, int64_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) patch(s, at + i, uint8_t(value >> (8 * i)));
  }

  // The comment list of a packet, from its vendor string at `begin` to `end`, read as the demuxer reads it.
  void comments(Stream& s, int64_t begin, int64_t end) {
    uint8_t word[4];
    if (end - begin < 8 || !packet_read(s.packet, begin, word, 4)) return;
    const uint32_t vendor = AV_RL32(word);
    if (vendor > uint32_t(INT32_MAX) || int64_t(vendor) > end - begin - 8) return;
    // The vendor string counts as tag data; one beyond the limit is cut short like the comments.
    struct Item {
      int64_t at, length;
      bool kept;
    };
    std::vector<Item> items;
    const Item vendor_item{begin, 4 + int64_t(vendor), !over_tag_limit(4 + uint64_t(vendor))};
    const int64_t count_at = begin + 4 + int64_t(vendor);
    if (!packet_read(s.packet, count_at, word, 4)) return;
    uint32_t count = AV_RL32(word);
    int64_t p = count_at + 4;
    for (uint32_t n = count; end - p >= 4 && n > 0; --n) {
      if (items.size() == kMostComments) {
        items.push_back({p, end - p, false});
        break;
      }
      if (!packet_read(s.packet, p, word, 4)) return;
      const uint32_t length = AV_RL32(word);
      if (length > uint32_t(INT32_MAX) || int64_t(length) > end - p - 4) break;
      static constexpr char kPictureKey[] = "METADATA_BLOCK_PICTURE=";
      constexpr size_t kKeyBytes = sizeof kPictureKey - 1;
      bool picture = false;
      if (length >= kKeyBytes) {
        uint8_t key[kKeyBytes];
        if (!packet_read(s.packet, p + 4, key, kKeyBytes)) return;
        picture = true;
        for (size_t i = 0; i < kKeyBytes; ++i)
          picture = picture && (key[i] >= 'a' && key[i] <= 'z' ? key[i] - 'a' + 'A' : key[i]) == kPictureKey[i];
      }
      // The picture decodes from Base64 to three bytes of every four.
      const bool kept =
          picture ? picture_bytes_ > 0 && (uint64_t(length) - kKeyBytes) / 4 * 3 <= picture_bytes_ + kPictureHeaderBytes
                  : !over_tag_limit(4 + uint64_t(length));
      items.push_back({p, 4 + int64_t(length), kept});
      p += 4 + int64_t(length);
    }
    // The vendor string kept back: its length counts what remains of it.
    if (!vendor_item.kept) patch32(s, begin, uint32_t(hide_inside(s, begin + 4, count_at)));
    // Each run of dropped comments becomes one comment that starts with "=".
    uint32_t shown = count;
    for (size_t i = 0; i < items.size();) {
      if (items[i].kept) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j + 1 < items.size() && !items[j + 1].kept) ++j;
      const int64_t body = items[i].at + 4, run_end = items[j].at + items[j].length;
      const int64_t remain = body < run_end ? hide_inside(s, body + 1, run_end) + 1 : 0;
      patch32(s, items[i].at, uint32_t(remain));
      if (remain > 0) patch(s, body, uint8_t('='));
      shown -= uint32_t(std::min<size_t>(j - i, shown));
      i = j + 1;
    }
    if (shown != count) patch32(s, count_at, shown);
  }

  bool over_tag_limit(uint64_t bytes) {
    over_ = over_ || tags_ + bytes > tag_bytes_;
    if (!over_) tags_ += bytes;
    return over_;
  }

  // The pages cut out, and the pages whose bytes are shown changed with their checksums made anew.
  MetadataKept finish() {
    MetadataKept kept;
    std::sort(hidden_pages_.begin(), hidden_pages_.end());
    hidden_pages_.erase(std::unique(hidden_pages_.begin(), hidden_pages_.end()), hidden_pages_.end());
    for (size_t index : hidden_pages_) {
      const Page& page = pages_[index];
      if (!kept.hidden.empty() && kept.hidden.back().offset + kept.hidden.back().length == page.at)
        kept.hidden.back().length += page.header + page.body;
      else
        kept.hidden.push_back({page.at, page.header + page.body});
    }
    std::sort(patched_pages_.begin(), patched_pages_.end());
    patched_pages_.erase(std::unique(patched_pages_.begin(), patched_pages_.end()), patched_pages_.end());
    std::vector<uint8_t> bytes;
    for (size_t index : patched_pages_) {
      if (index >= pages_.size()) return {};
      const Page& page = pages_[index];
      bytes.resize(size_t(page.header + page.body));
      if (!file_.read(page.at, bytes.data(), bytes.size())) return {};
      for (const auto& p : patched_)
        if (p.offset >= page.at && p.offset < page.at + int64_t(bytes.size()))
          bytes[size_t(p.offset - page.at)] = p.byte;
      // The checksum (CRC-32 of polynomial 0x04C11DB7, unreflected, from 0) covers the page with its own
      // field zeroed, and is stored least significant byte first.
      std::memset(bytes.data() + 22, 0, 4);
      const uint32_t crc = av_bswap32(av_crc(av_crc_get_table(AV_CRC_32_IEEE), 0, bytes.data(), bytes.size()));
      for (int i = 0; i < 4; ++i) patched_.push_back({page.at + 22 + i, uint8_t(crc >> (8 * i))});
    }
    kept.patched = std::move(patched_);
    return kept;
  }

  FileWindow file_;
  uint64_t tag_bytes_, picture_bytes_;
  MetadataReach reach_;
  uint64_t tags_ = 0;
  bool over_ = false;
  bool begun_ = false;     // a page past the link's first pages has been seen
  bool complete_ = false;  // the headers of a link have all been followed
  std::vector<Page> pages_;
  std::vector<Stream> streams_;
  std::vector<size_t> hidden_pages_, patched_pages_;
  std::vector<playback::ContainedInput::Options::Patch> patched_;
};

}  // namespace

MetadataKept ogg_comments_over_limits(int fd, uint64_t tag_bytes, uint64_t picture_bytes, MetadataReach reach) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return OggCommentWalk(fd, st.st_size, tag_bytes, picture_bytes, reach).walk();
}

MetadataKept metadata_over_limits(int fd, uint64_t tag_bytes, uint64_t picture_bytes, MetadataReach reach) {
  MetadataKept flac = flac_blocks_over_limits(fd, tag_bytes, picture_bytes);
  if (!flac.hidden.empty() || !flac.patched.empty()) return flac;
  MetadataKept ogg = ogg_comments_over_limits(fd, tag_bytes, picture_bytes, reach);
  if (!ogg.hidden.empty() || !ogg.patched.empty()) return ogg;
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
  // The open reads no further than the headers (and the last pages, for the length): the later links of a
  // chained Ogg file are never reached.
  MetadataKept kept = metadata_over_limits(*fd, kTagDataBytes, with_pictures ? kPictureBytes : 0, MetadataReach::Open);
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
