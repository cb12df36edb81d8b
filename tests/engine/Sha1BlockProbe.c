/* The bundled engine's SHA-1 code, compiled here a second time so a test can reach its block
** functions, which the engine keeps to itself. LOGDB_SHA1_SECTION names the part of the
** engine's sqlite3.c (as it is built, patch included) that holds them. */
#include "tests/engine/Sha1BlockProbe.h"

#include <stdint.h>
#include <string.h>

#define SQLITE_PRIVATE static
#include LOGDB_SHA1_SECTION

int Sha1ProbeHasShaExtensions(void)
{
#ifdef LOGDB_SHA1_HAVE_SHANI_PATH
  return sha1_use_shani();
#else
  return 0;
#endif
}

int Sha1ProbeBlock(int nPath, uint32_t auState[5], const uint8_t aBlock[64])
{
  sha1_ctx ctx;
  memcpy(ctx.h, auState, sizeof(ctx.h));
  switch (nPath)
  {
  case SHA1_PROBE_PORTABLE:
    sha1_transform_portable(&ctx, aBlock);
    break;
  case SHA1_PROBE_EXTENSIONS:
#ifdef LOGDB_SHA1_HAVE_SHANI_PATH
    if (!sha1_use_shani())
      return 0;
    sha1_transform_shani(&ctx, aBlock);
    break;
#else
    return 0;
#endif
  case SHA1_PROBE_CHOSEN:
    sha1_transform(&ctx, aBlock);
    break;
  default:
    return 0;
  }
  memcpy(auState, ctx.h, sizeof(ctx.h));
  return 1;
}

void Sha1ProbeDigest(const void *pData, size_t nLen, uint8_t aDigest[20])
{
  sha1_ctx ctx;
  sha1_init(&ctx);
  sha1_update(&ctx, pData, nLen);
  sha1_final(&ctx, aDigest);
}
