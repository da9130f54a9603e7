/* What the filter and a viewer host exchange besides block files: output
 * callbacks by id, information items, and the records the host lends to
 * the filter.  All records are in the host's native byte order.
 */
#ifndef VW_HOST_H
#define VW_HOST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Output callbacks ---------------------------------------------------
 * The host registers callbacks by id (1..65) with VwSetSoRtn.  Every call
 * passes the callback's own arguments and then user1, user2 (VwSetUser).
 * Routines travel as VwSoRoutine and are converted back to their own
 * signature before the call: register a routine of exactly the type below.
 * A callback runs inside the entry routine that calls it, so calling into
 * the same instance from it would overlap two calls on one instance, which
 * vsdbs.h rules out; what it is handed is valid during the call only.
 */
typedef void (*VwSoRoutine)(void);

enum {
  VW_SO_FIRST = 1,
  VW_SO_EMIT_BREAK = 13,        /* SOEmitBreakFn */
  VW_SO_EMIT_CELL = 17,         /* SOEmitCellFn */
  VW_SO_BEGIN_COLUMNS = 21,     /* SOPlainFn */
  VW_SO_EMIT_COLUMN = 23,       /* SOEmitColumnFn */
  VW_SO_END_COLUMNS = 25,       /* SOPlainFn */
  VW_SO_SET_SECTION_KIND = 26,  /* SOSetSectionKindFn */
  VW_SO_LAST = 65,
  VW_SO_COUNT = 65
};

/* Break kinds, and the one section kind the filter reports. */
enum { VW_BREAK_END = 2, VW_BREAK_RECORD = 5, VW_SECTION_TABLE = 2 };

typedef struct VwColumnInfo VwColumnInfo;

/* kind 5 after a record (position = its record position), kind 2 once at the
   end (position 0).  After kind 5 the low 16 bits of the result, as a signed
   value, are the answer: non-zero asks the filter to stop. */
typedef int32_t (*SOEmitBreakFn)(int32_t kind, uint32_t position, uint32_t user1, uint32_t user2);
/* One cell: NUL-terminated text, or NULL for an empty cell; valid during the call only. */
typedef int32_t (*SOEmitCellFn)(const char *text, uint32_t user1, uint32_t user2);
/* One column; the record is valid during the call only. */
typedef int32_t (*SOEmitColumnFn)(const VwColumnInfo *column, uint32_t user1, uint32_t user2);
/* SOBeginColumns and SOEndColumns. */
typedef int32_t (*SOPlainFn)(uint32_t user1, uint32_t user2);
/* Always called with VW_SECTION_TABLE. */
typedef int32_t (*SOSetSectionKindFn)(int32_t kind, uint32_t user1, uint32_t user2);
/* Results other than the break's are ignored. */

/* ---- Information items of VwGetInfo ------------------------------------ */
enum {
  VW_INFO_SAVE_SIZE = 1,      /* u16: size of a save record, 12 */
  VW_INFO_PROC_SIZE = 2,      /* u16: bytes of the instance ahead of its callback slots, 2696 */
  VW_INFO_INIT_SIZE = 3,      /* u16: size of the init data, 78 */
  VW_INFO_FIELD_LIMIT = 4,    /* u16: most fields shown, 400 */
  VW_INFO_ID_TABLE_SIZE = 5,  /* u16: size of VwDbsId, 440 */
  VW_INFO_TYPE_COUNT = 6,     /* u16: file types read, 2 */
  VW_INFO_TYPE_IDS = 7,       /* two u16: 1201, 1202 */
  VW_INFO_BUILD_DATE = 8,     /* 12 bytes: "Mmm dd yyyy" and NUL */
  VW_INFO_BUILD_TIME = 9,     /* 9 bytes: "hh:mm:ss" and NUL */
  VW_INFO_RESERVED10 = 10,    /* u16: 0 */
  VW_INFO_RESERVED11 = 11,    /* u16: 0 */
  VW_INFO_MARKER = 12         /* u32: VW_INFO_MARKER_VALUE */
};

/* The fixed word of item 12, by which a host recognises this filter. */
#define VW_INFO_MARKER_VALUE 0x56534442u

/* File type ids. */
enum { VW_TYPE_DBASE3 = 1201, VW_TYPE_DBASE4 = 1202 };

/* ---- Records the host lends to the filter ------------------------------ */

/* Filled by VwStreamOpen when it accepts the type id, untouched otherwise. */
typedef struct VwOpenInfo {
  uint16_t typeMark;  /* 122 */
  uint16_t typeFlags; /* 1 */
  char typeName[41];  /* "DBase III" or "DBase IV/V", NUL-terminated */
} VwOpenInfo;

/* One column definition, 60 bytes; the filter writes its reserved bytes as zeros. */
/* One column, as SOEmitColumn hands it over.  Its layout stays as it is for
 * every table: a level 7 table's names have 32 bytes, of which name holds
 * the first 11 and a NUL (nameBytes stays 11, and width counts those 11),
 * so a host written for 11-byte names reads them unchanged.  A host that
 * wants the whole name reads it from the table's header (the 48-byte
 * descriptors from offset 68, the name in their first 32 bytes). */
struct VwColumnInfo {
  uint16_t size;          /*  0: 60 */
  uint8_t reserved2[2];   /*  2 */
  uint32_t width;         /*  4: larger of the name length and the field length */
  char name[12];          /*  8: the descriptor's first 11 name bytes and a NUL */
  uint8_t reserved20[28]; /* 20 */
  uint16_t nameBytes;     /* 48: 11 */
  uint8_t reserved50[6];  /* 50 */
  uint16_t displayWidth;  /* 56: width of the cell text */
  uint16_t numeric;       /* 58: 1 for type "N", else 0 */
};

#ifdef __cplusplus
}
#endif

#endif /* VW_HOST_H */
