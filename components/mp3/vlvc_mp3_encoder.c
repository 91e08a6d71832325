/* The MP3 encoder component: a thin, defensive C layer over LAME. Every entry point checks its pointers
 * first, clears its out-value, then checks values, and only then calls LAME. It keeps no global state,
 * takes no lock, prints nothing and never aborts on bad input. */
#include "vlvc_mp3_encoder.h"

#include <lame/lame.h>
#include <math.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdlib.h>
#include <string.h>

/* Keeps the entry points visible to loaders even when the library is built with hidden symbols by
   default. */
#define EXPORT __attribute__((visibility("default")))

/* The largest 32-bit int, so the (int)capacity casts handed to LAME cannot overflow. */
#define CAPACITY_LIMIT ((size_t)2147483647u)
/* Twice 2147483647: half of it, the frame count given to LAME, still fits an int. */
#define SAMPLE_COUNT_LIMIT ((size_t)4294967294u)
#define FLUSH_CAPACITY ((size_t)7200u)

/* Owns the LAME state until destroy. `finished` is set by the final flush and never cleared, so a
   new stream needs a new encoder. */
struct vlvc_mp3_encoder {
  lame_t lame;
  bool finished;
};

/* A half-open byte range, from begin up to but not including begin + size. */
typedef struct {
  uintptr_t begin;
  size_t size;
} span_t;

static bool aligned8(const void* p) { return ((uintptr_t)p & 7u) == 0; }

/* Compares by subtraction, because p + size could itself overflow before being compared. */
static bool wraps(const void* p, size_t size) { return (uintptr_t)p > UINTPTR_MAX - size; }

/* The cut keeps begin + size from overflowing in overlap(). A null pointer is passed with size 0
   and so collides with nothing. */
static span_t span_of(const void* p, size_t size) {
  span_t s = {(uintptr_t)p, size};
  /* A range that would run past the end of the address space is cut at its end. */
  if (p != NULL && wraps(p, size)) s.size = UINTPTR_MAX - (uintptr_t)p;
  return s;
}

static bool overlap(span_t a, span_t b) {
  if (a.size == 0 || b.size == 0) return false;
  /* Ranges that merely touch do not overlap: 100 to 116 and 116 to 124 pass. */
  return a.begin < b.begin + b.size && b.begin < a.begin + a.size;
}

static bool any_overlap(const span_t* spans, int n) {
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      if (overlap(spans[i], spans[j])) return true;
  return false;
}

/* LAME reports through these; the component prints nothing of its own or of LAME's. */
static void quiet_report(const char* format, va_list args) {
  (void)format;
  (void)args;
}

/* Only exact matches count; 100 is refused, not rounded to a neighbour. */
static bool valid_bitrate(int32_t kbps) {
  static const int32_t rates[] = {32, 40, 48, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  for (size_t i = 0; i < sizeof rates / sizeof rates[0]; ++i)
    if (rates[i] == kbps) return true;
  return false;
}

/* Pointer rules shared by both encode calls. */
static bool encode_pointers_ok(const vlvc_mp3_encoder* handle, const void* samples, size_t count, size_t element,
                               const uint8_t* out, size_t capacity, const size_t* written) {
  if (handle == NULL || !aligned8(handle)) return false;
  if (written == NULL || !aligned8(written)) return false;
  if (out == NULL || wraps(out, capacity)) return false;
  if (samples == NULL) {
    /* Null samples are allowed only for an empty call. */
    if (count != 0) return false;
  } else {
    if (((uintptr_t)samples % element) != 0) return false;
    /* Must come before the multiplications below, which could otherwise wrap to a small size and
       pass the range checks. */
    if (count > SIZE_MAX / element) return false;
    if (wraps(samples, count * element)) return false;
  }
  /* Output overlapping the samples, the count or the handle would overwrite data still in use, so
     all four ranges must be apart. */
  span_t spans[4] = {span_of(samples, samples ? count * element : 0), span_of(out, capacity), span_of(written, 8),
                     span_of(handle, sizeof(vlvc_mp3_encoder))};
  return !any_overlap(spans, 4);
}

/* Room for 1.25 bytes per frame, rounded up, plus 7200, LAME's worst case. For 1152 frames: 1152 +
   288 + 7200 = 8640. */
static size_t encode_need(size_t frames) { return frames + (frames + 3) / 4 + 7200; }

/* Steps after the pointer rules that the two encode calls share; answers 1 when LAME is to be called. */
static int32_t encode_prechecks(const vlvc_mp3_encoder* handle, size_t count, size_t capacity, int* proceed) {
  *proceed = 0;
  if (capacity > CAPACITY_LIMIT) return VLVC_MP3_BAD_PARAMETERS;
  /* The samples are interleaved left and right, so an odd count would leave half a frame. */
  if ((count & 1u) != 0 || count > SAMPLE_COUNT_LIMIT) return VLVC_MP3_BAD_PARAMETERS;
  /* Tested before the empty call, so a finished encoder answers FINISHED even for no samples. */
  if (handle->finished) return VLVC_MP3_FINISHED;
  /* Succeeds whatever the capacity, with *written left at 0 by the caller. */
  if (count == 0) return VLVC_MP3_OK;
  if (capacity < encode_need(count / 2)) return VLVC_MP3_BUFFER_TOO_SMALL;
  *proceed = 1;
  return VLVC_MP3_OK;
}

static int32_t lame_result(int result, size_t capacity, size_t* written) {
  /* Negative results are LAME's error codes. On failure *written keeps the 0 its caller stored. */
  if (result < 0 || (size_t)result > capacity) return VLVC_MP3_ENCODING_FAILED;
  *written = (size_t)result;
  return VLVC_MP3_OK;
}

EXPORT int32_t vlvc_mp3_abi_version(void) { return 1; }

EXPORT int32_t vlvc_mp3_version(char* text, size_t capacity, size_t* length) {
  if (length == NULL || !aligned8(length)) return VLVC_MP3_BAD_PARAMETERS;
  if (text == NULL || wraps(text, capacity)) return VLVC_MP3_BAD_PARAMETERS;
  /* Checked before *length is cleared, since that write would already damage an overlapping text
     buffer. */
  if (overlap(span_of(text, capacity), span_of(length, 8))) return VLVC_MP3_BAD_PARAMETERS;
  *length = 0;
  if (capacity > CAPACITY_LIMIT) return VLVC_MP3_BAD_PARAMETERS;
  const char* version = get_lame_version();
  if (version == NULL) return VLVC_MP3_INTERNAL_FAILURE;
  size_t n = strlen(version);
  /* The terminating zero needs a place too: a 5-character version takes a capacity of 6. The
     length reported leaves it out. */
  if (capacity <= n) return VLVC_MP3_BUFFER_TOO_SMALL;
  memcpy(text, version, n);
  text[n] = '\0';
  *length = n;
  return VLVC_MP3_OK;
}

EXPORT int32_t vlvc_mp3_create(int32_t bitrate_kbps, int32_t sample_rate, int32_t channels, vlvc_mp3_encoder** handle) {
  if (handle == NULL || !aligned8(handle)) return VLVC_MP3_BAD_PARAMETERS;
  *handle = NULL;
  if (sample_rate != 44100 || channels != 2) return VLVC_MP3_BAD_PARAMETERS;
  if (!valid_bitrate(bitrate_kbps)) return VLVC_MP3_BAD_PARAMETERS;
  lame_t lame = lame_init();
  if (lame == NULL) return VLVC_MP3_ENCODING_FAILED;
  lame_set_errorf(lame, quiet_report);
  lame_set_debugf(lame, quiet_report);
  lame_set_msgf(lame, quiet_report);
  /* lame_init_params() comes last because it puts the settings made before it into effect. The VBR
     tag is off, so no info frame that would need rewriting afterwards starts the stream. */
  if (lame_set_num_channels(lame, 2) < 0 || lame_set_in_samplerate(lame, 44100) < 0 ||
      lame_set_brate(lame, bitrate_kbps) < 0 || lame_set_mode(lame, JOINT_STEREO) < 0 ||
      lame_set_quality(lame, 2) < 0 || lame_set_bWriteVbrTag(lame, 0) < 0 || lame_init_params(lame) < 0) {
    /* From here on each failure must close LAME itself; *handle is still NULL, so the caller has
       nothing to destroy. */
    lame_close(lame);
    return VLVC_MP3_ENCODING_FAILED;
  }
  vlvc_mp3_encoder* encoder = (vlvc_mp3_encoder*)malloc(sizeof *encoder);
  if (encoder == NULL) {
    lame_close(lame);
    return VLVC_MP3_INTERNAL_FAILURE;
  }
  encoder->lame = lame;
  encoder->finished = false;
  *handle = encoder;
  return VLVC_MP3_OK;
}

EXPORT int32_t vlvc_mp3_encode_i16(vlvc_mp3_encoder* handle, const int16_t* samples, size_t sample_count, uint8_t* out,
                                   size_t capacity, size_t* written) {
  /* Nothing is written through `written` until its pointer has passed these checks. */
  if (!encode_pointers_ok(handle, samples, sample_count, sizeof(int16_t), out, capacity, written))
    return VLVC_MP3_BAD_PARAMETERS;
  *written = 0;
  int proceed = 0;
  int32_t code = encode_prechecks(handle, sample_count, capacity, &proceed);
  if (!proceed) return code;
  /* LAME reads the samples only; its prototype just lacks the const. */
  int result =
      lame_encode_buffer_interleaved(handle->lame, (short*)samples, (int)(sample_count / 2), out, (int)capacity);
  return lame_result(result, capacity, written);
}

EXPORT int32_t vlvc_mp3_encode_f32(vlvc_mp3_encoder* handle, const float* samples, size_t sample_count, uint8_t* out,
                                   size_t capacity, size_t* written) {
  if (!encode_pointers_ok(handle, samples, sample_count, sizeof(float), out, capacity, written))
    return VLVC_MP3_BAD_PARAMETERS;
  *written = 0;
  int proceed = 0;
  int32_t code = encode_prechecks(handle, sample_count, capacity, &proceed);
  if (!proceed) return code;
  /* The whole block is checked before LAME sees any of it, so a bad sample leaves the encoder's
     state untouched. NaN needs isfinite(), as its comparison with 1.0 is false; exactly 1.0 and
     -1.0 are accepted. */
  for (size_t i = 0; i < sample_count; ++i) {
    float x = samples[i];
    if (!isfinite(x) || fabsf(x) > 1.0f) return VLVC_MP3_BAD_PARAMETERS;
  }
  int result =
      lame_encode_buffer_interleaved_ieee_float(handle->lame, samples, (int)(sample_count / 2), out, (int)capacity);
  return lame_result(result, capacity, written);
}

EXPORT int32_t vlvc_mp3_flush(vlvc_mp3_encoder* handle, uint32_t mode, uint8_t* out, size_t capacity, size_t* written) {
  if (handle == NULL || !aligned8(handle)) return VLVC_MP3_BAD_PARAMETERS;
  if (written == NULL || !aligned8(written)) return VLVC_MP3_BAD_PARAMETERS;
  if (out == NULL || wraps(out, capacity)) return VLVC_MP3_BAD_PARAMETERS;
  span_t spans[3] = {span_of(out, capacity), span_of(written, 8), span_of(handle, sizeof(vlvc_mp3_encoder))};
  if (any_overlap(spans, 3)) return VLVC_MP3_BAD_PARAMETERS;
  *written = 0;
  if (capacity > CAPACITY_LIMIT || mode > VLVC_MP3_FLUSH_NOGAP) return VLVC_MP3_BAD_PARAMETERS;
  /* Comes before `finished` is set, so a flush refused for lack of room can be repeated with a
     larger buffer. */
  if (capacity < FLUSH_CAPACITY) return VLVC_MP3_BUFFER_TOO_SMALL;
  if (handle->finished) return VLVC_MP3_FINISHED;
  int result;
  /* Leaves `finished` unset, so encoding may go on with the same handle afterwards. */
  if (mode == VLVC_MP3_FLUSH_NOGAP) {
    result = lame_encode_flush_nogap(handle->lame, out, (int)capacity);
  } else {
    /* Finished whatever LAME answers: a failed final flush leaves nothing worth continuing. */
    handle->finished = true;
    result = lame_encode_flush(handle->lame, out, (int)capacity);
  }
  return lame_result(result, capacity, written);
}

EXPORT int32_t vlvc_mp3_destroy(vlvc_mp3_encoder* handle) {
  if (handle == NULL) return VLVC_MP3_OK;
  if (!aligned8(handle)) return VLVC_MP3_BAD_PARAMETERS;
  /* LAME's state is closed first because its pointer lives in the memory freed next. The handle
     must not be used again. */
  lame_close(handle->lame);
  free(handle);
  return VLVC_MP3_OK;
}
