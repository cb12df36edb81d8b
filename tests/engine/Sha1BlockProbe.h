/* Access for tests to the bundled engine's SHA-1 block functions (Sha1BlockProbe.c). */
#ifndef LOGDB_TESTS_ENGINE_SHA1BLOCKPROBE_H
#define LOGDB_TESTS_ENGINE_SHA1BLOCKPROBE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum
{
  SHA1_PROBE_PORTABLE = 0,    /* the engine's portable block function */
  SHA1_PROBE_EXTENSIONS = 1,  /* the one with the x86 SHA extensions */
  SHA1_PROBE_CHOSEN = 2       /* sha1_transform, which picks one of the two */
};

/* 1 when this processor has the SHA extensions (and the build an x86 path for them), else 0. */
int Sha1ProbeHasShaExtensions(void);

/* Runs one 64-byte block through the block function nPath, updating auState (the five words).
** Returns 1, or 0 with auState untouched when that function cannot run here. */
int Sha1ProbeBlock(int nPath, uint32_t auState[5], const uint8_t aBlock[64]);

/* The engine's whole SHA-1 (init, update, final) of nLen bytes at pData into aDigest. */
void Sha1ProbeDigest(const void *pData, size_t nLen, uint8_t aDigest[20]);

#ifdef __cplusplus
}
#endif

#endif
