/* The replaceable MP3 encoder component: a C interface over LAME, published for separately built copies.
 * Interleaved stereo at 44,100 Hz in, constant-bitrate MP3 out. Status codes: */
#ifndef VLVC_MP3_ENCODER_H
#define VLVC_MP3_ENCODER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Zero is success and every failure is negative. The values are part of the binary interface, so
   separately built copies must agree on them. */
#define VLVC_MP3_OK 0
#define VLVC_MP3_BAD_PARAMETERS (-1)
/* LAME has not been given the samples, so the same call can be repeated with more room. */
#define VLVC_MP3_BUFFER_TOO_SMALL (-2)
#define VLVC_MP3_ENCODING_FAILED (-3)
#define VLVC_MP3_INTERNAL_FAILURE (-4)
/* Answered by the encode and flush calls once a final flush has reached LAME, even if that flush
   failed. */
#define VLVC_MP3_FINISHED (-5)

#define VLVC_MP3_FLUSH_FINAL 0u
#define VLVC_MP3_FLUSH_NOGAP 1u

/* Opaque to callers: made by create and released by destroy. */
typedef struct vlvc_mp3_encoder vlvc_mp3_encoder;

int32_t vlvc_mp3_abi_version(void);
int32_t vlvc_mp3_version(char* text, size_t capacity, size_t* length);
int32_t vlvc_mp3_create(int32_t bitrate_kbps, int32_t sample_rate, int32_t channels, vlvc_mp3_encoder** handle);
/* sample_count covers both channels, so 1152 stereo frames are 2304 samples; `capacity` is in
   bytes. */
int32_t vlvc_mp3_encode_i16(vlvc_mp3_encoder* handle, const int16_t* samples, size_t sample_count, uint8_t* out,
                            size_t capacity, size_t* written);
int32_t vlvc_mp3_encode_f32(vlvc_mp3_encoder* handle, const float* samples, size_t sample_count, uint8_t* out,
                            size_t capacity, size_t* written);
/* Needs at least 7200 bytes of room in either mode. */
int32_t vlvc_mp3_flush(vlvc_mp3_encoder* handle, uint32_t mode, uint8_t* out, size_t capacity, size_t* written);
int32_t vlvc_mp3_destroy(vlvc_mp3_encoder* handle);

/* Function pointer types of the exports, for loaders. */
typedef int32_t (*vlvc_mp3_abi_version_fn)(void);
/* Each type must match its prototype above, as a loader's cast hides any difference from the
   compiler. */
typedef int32_t (*vlvc_mp3_version_fn)(char*, size_t, size_t*);
typedef int32_t (*vlvc_mp3_create_fn)(int32_t, int32_t, int32_t, vlvc_mp3_encoder**);
typedef int32_t (*vlvc_mp3_encode_i16_fn)(vlvc_mp3_encoder*, const int16_t*, size_t, uint8_t*, size_t, size_t*);
typedef int32_t (*vlvc_mp3_encode_f32_fn)(vlvc_mp3_encoder*, const float*, size_t, uint8_t*, size_t, size_t*);
typedef int32_t (*vlvc_mp3_flush_fn)(vlvc_mp3_encoder*, uint32_t, uint8_t*, size_t, size_t*);
typedef int32_t (*vlvc_mp3_destroy_fn)(vlvc_mp3_encoder*);

#ifdef __cplusplus
}
#endif

#endif
