/* Host block files: the I/O operations a viewer host hands to the filter.
 *
 * A VwBlockFile handle points at the host's table of operations; slot n of
 * the table is the n-th operation below.  A host keeps its own state after
 * the table, in a struct whose first member is a VwBlockOps ("base first").
 *
 * Rules shared by every slot:
 *  - each operation is called with the handle first, except open;
 *  - a result of 0 is success, anything else is failure;
 *  - positions and offsets are unsigned 32-bit byte offsets from the start;
 *  - every call runs synchronously on the thread that called the filter.
 */
#ifndef VW_BLOCK_H
#define VW_BLOCK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VwBlockOps VwBlockOps;
typedef VwBlockOps *VwBlockFile; /* points at the operations; host state follows */

/* Origins of the seek operation. */
enum { VW_SEEK_SET = 0, VW_SEEK_CUR = 1, VW_SEEK_END = 2 };

/* Request kinds of the open operation. */
enum { VW_OPEN_BY_NAME = 1, VW_OPEN_BY_SPEC = 9 };

struct VwBlockOps {
  int32_t (*close)(VwBlockFile bf);                                            /* 0: result ignored by the filter */
  int32_t (*read)(VwBlockFile bf, void *dst, uint32_t size, uint32_t *count);  /* 1: *count = bytes placed, <= size, 0 at end of file */
  void (*reserved2)(void);                                                     /* 2: never called */
  int32_t (*seek)(VwBlockFile bf, int32_t origin, uint32_t offset);            /* 3: origin VW_SEEK_SET or VW_SEEK_END; the file then stands there */
  int32_t (*tell)(VwBlockFile bf, uint32_t *position);                         /* 4: writes the current position */
  void (*reserved5)(void);                                                     /* 5: never called */
  int32_t (*open)(VwBlockFile *out, int32_t kind, const void *what, int32_t flags); /* 6: kind 1: what is a name; kind 9: a VwBlockOpenSpec; flags always 1; writes *out on success */
};

/* Handed to open with kind 9: open baseName next to the file fileHandle. */
typedef struct VwBlockOpenSpec {
  VwBlockFile fileHandle; /* the file that is already open */
  char baseName[256];     /* NUL-terminated, at most 255 characters */
} VwBlockOpenSpec;

#ifdef __cplusplus
}
#endif

#endif /* VW_BLOCK_H */
