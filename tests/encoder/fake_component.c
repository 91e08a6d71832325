/* Stand-in builds of the MP3 component for the loader's tests: each variant breaks one rule of the
 * interface, chosen by compile definitions. Encoding writes a fixed number of bytes. */
/* Each variant uses a different subset of the parameters and of the state below. */
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-variable"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

#ifndef FAKE_ABI
#define FAKE_ABI 1
#endif
#ifndef FAKE_VERSION
#define FAKE_VERSION 0 /* 0 "fake-1", 1: 255 bytes, 2: length 256, 3: no NUL after the text, 4: bad UTF-8, 5: -4 */
#endif
#ifndef FAKE_CREATE
#define FAKE_CREATE 0 /* 0 ok, 1: -3 with a handle anyway, 2: 0 without a handle */
#endif
#ifndef FAKE_ENCODE
#define FAKE_ENCODE 0 /* the code encode answers; 100: success with more bytes than the capacity */
#endif

static _Alignas(8) unsigned char the_encoder[16];

EXPORT int32_t vlvc_mp3_abi_version(void) { return FAKE_ABI; }

EXPORT int32_t vlvc_mp3_version(char* text, size_t capacity, size_t* length) {
  (void)capacity;
#if FAKE_VERSION == 0
  strcpy(text, "fake-1");
  *length = 6;
#elif FAKE_VERSION == 1
  memset(text, 'v', 255);
  text[255] = 0;
  *length = 255;
#elif FAKE_VERSION == 2
  memset(text, 'v', 255);
  *length = 256;
#elif FAKE_VERSION == 3
  memset(text, 'v', 12);
  *length = 6;
#elif FAKE_VERSION == 4
  memcpy(text, "ab\xff\xfe", 5);
  *length = 4;
#else
  return -4;
#endif
  return 0;
}

EXPORT int32_t vlvc_mp3_create(int32_t kbps, int32_t rate, int32_t channels, void** handle) {
  (void)kbps;
  (void)rate;
  (void)channels;
#if FAKE_CREATE == 1
  *handle = the_encoder;
  return -3;
#elif FAKE_CREATE == 2
  *handle = NULL;
  return 0;
#else
  *handle = the_encoder;
  return 0;
#endif
}

EXPORT int32_t vlvc_mp3_encode_i16(void* h, const int16_t* s, size_t n, uint8_t* out, size_t capacity,
                                   size_t* written) {
  (void)h;
  (void)s;
  (void)n;
#if FAKE_ENCODE == 100
  *written = capacity + 1;
  return 0;
#elif FAKE_ENCODE != 0
  (void)out;
  (void)capacity;
  *written = 0;
  return FAKE_ENCODE;
#else
  memset(out, 0xAB, 10);
  (void)capacity;
  *written = 10;
  return 0;
#endif
}

#ifndef FAKE_NO_FLUSH
EXPORT int32_t vlvc_mp3_flush(void* h, uint32_t mode, uint8_t* out, size_t capacity, size_t* written) {
  (void)h;
  (void)mode;
  (void)capacity;
  memset(out, 0xCD, 3);
  *written = 3;
  return 0;
}
#endif

EXPORT int32_t vlvc_mp3_destroy(void* h) {
  (void)h;
  return 0;
}
