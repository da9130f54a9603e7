/* The dBase table filter as a viewer host sees it: the routine table, the
 * instance record, the exported data and the exported routines.
 *
 * Calling order: VwGetRtns; VwGetInfo at any time; VwAllocProc; VwLocalUp;
 * VwSetSoRtn and VwSetUser; VwStreamOpen, VwStreamSection, then VwStreamRead
 * until it returns 1, with VwStreamTell/VwGetData (take a resumption point),
 * VwSetData/VwStreamSeek (restore one) and VwStreamReadRecord (read one record
 * by position) between reads; VwStreamClose, VwLocalDown, VwFreeProc.
 * Calls on one instance must not overlap; instances are independent.
 */
#ifndef VS_DBS_H
#define VS_DBS_H

#include <stddef.h>
#include <stdint.h>

#include "vwblock.h"
#include "vwhost.h"

#ifdef __cplusplus
extern "C" {
#define VW_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define VW_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

/* Nothing the filter calls throws, and nothing leaves it as an exception. */
#ifdef __cplusplus
#define VW_NOEXCEPT noexcept
#else
#define VW_NOEXCEPT
#endif

#if defined(VS_DBS_BUILD)
#define VW_API __attribute__((visibility("default")))
#else
#define VW_API
#endif

typedef struct VwCharFile VwCharFile; /* the filter's buffered reader; opaque to a host */
typedef struct VwDbsProc VwDbsProc;   /* one per open table */

/* ---- Save record: a resumption point, 12 bytes, three native words ----- */
typedef struct VwDbsSave {
  uint32_t streamPos;     /* reader position told by VwStreamTell */
  uint32_t nextRecordPos; /* record position of the next live record */
  uint32_t recordsDone;   /* records consumed, live and deleted */
} VwDbsSave;

/* ---- One shown field ---------------------------------------------------- */
typedef struct VwFieldEntry {
  uint8_t type;         /* the descriptor's type letter */
  uint8_t length;       /* field length in bytes */
  uint8_t columnWidth;  /* larger of the name length and length */
  uint8_t displayWidth; /* width of the cell text */
} VwFieldEntry;

enum {
  VW_FIELD_LIMIT = 400,      /* entries of the field table */
  VW_INIT_DATA_OFFSET = 2618,
  VW_INIT_DATA_SIZE = 78,
  VW_PROC_VISIBLE_SIZE = 2696 /* bytes ahead of soRtns */
};

/* The head grows with the pointer width; cellText shrinks by as much so that
   initData stays at 2618 and soRtns at 2696. */
#if UINTPTR_MAX == 0xFFFFFFFFu
#define VW_PROC_HEAD_SIZE 72
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
#define VW_PROC_HEAD_SIZE 112
#else
#error "unsupported pointer width"
#endif
#define VW_CELL_TEXT_SIZE (VW_INIT_DATA_OFFSET - VW_PROC_HEAD_SIZE - 4 * VW_FIELD_LIMIT)

/* ---- Instance record ----------------------------------------------------
 * Allocated by VwAllocProc and not cleared: nothing means anything before
 * VwLocalUp and VwStreamOpen have run.  The host may read initData (at
 * InitDataOffset) and the save record; everything else is the filter's. */
struct VwDbsProc {
  /* save record (VwDbsSave) */
  uint32_t streamPos;
  uint32_t nextRecordPos;
  uint32_t recordsDone;
  /* header values, set by VwStreamOpen */
  uint32_t recordCount;   /* records in the table, bounded by the file's size */
  uint16_t headerLength;  /* offset of the first record */
  int16_t fieldsShown;    /* fieldCount, at most 400 */
  int16_t fieldCount;     /* headerLength / 32 - 1; the section start stops it at the terminator */
  int32_t skipBytes;      /* bytes per record of the fields past the 400th */
  uint16_t recordLength;  /* deletion flag included */
  int16_t fieldIndex;     /* 0 from the open on; kept for the layout, nothing counts in it */
  VwCharFile *charFile;   /* the table file's reader */
  int16_t stopRequested;  /* the host's answer to the last record break */
  uint16_t sequential;    /* 0 from the open on; kept for the layout: streaming and
                             reading by position are separate routines, no mode flag */
  const char *memoText;   /* "(Memo File)" */
  const char *oleText;    /* "(OLE Field)" */
  const char *binaryText; /* "(Binary Data)" */
  const char *trueText;   /* "TRUE" */
  const char *falseText;  /* "FALSE" */
  const char *yesText;    /* "YES" */
  const char *noText;     /* "NO" */
  const char *unknownText;/* "UNKNOWN" */
  VwFieldEntry fields[VW_FIELD_LIMIT];
  char cellText[VW_CELL_TEXT_SIZE];         /* the current cell, NUL-terminated */
  uint8_t initData[VW_INIT_DATA_SIZE];      /* the host's; never touched by the filter */
  VwSoRoutine soRtns[VW_SO_COUNT];          /* ids 1..13, 15, 16, 14, 17..65 */
  uint32_t user1;
  uint32_t user2;
  uint8_t tail[4];                          /* never read or written */
};

VW_STATIC_ASSERT(sizeof(VwDbsSave) == 12, "save record is 12 bytes");
VW_STATIC_ASSERT(sizeof(VwFieldEntry) == 4, "field entry is 4 bytes");
VW_STATIC_ASSERT(offsetof(VwDbsProc, streamPos) == offsetof(VwDbsSave, streamPos), "save record first");
VW_STATIC_ASSERT(offsetof(VwDbsProc, nextRecordPos) == offsetof(VwDbsSave, nextRecordPos), "save record first");
VW_STATIC_ASSERT(offsetof(VwDbsProc, recordsDone) == offsetof(VwDbsSave, recordsDone), "save record first");
VW_STATIC_ASSERT(offsetof(VwDbsProc, fields) == VW_PROC_HEAD_SIZE, "head size");
VW_STATIC_ASSERT(VW_CELL_TEXT_SIZE >= 256, "a cell needs 256 bytes");
VW_STATIC_ASSERT(offsetof(VwDbsProc, initData) == VW_INIT_DATA_OFFSET, "init data at 2618");
VW_STATIC_ASSERT(offsetof(VwDbsProc, soRtns) == VW_PROC_VISIBLE_SIZE, "callback slots at 2696");
#if UINTPTR_MAX == 0xFFFFFFFFu
VW_STATIC_ASSERT(offsetof(VwDbsProc, charFile) == 32, "4-byte pointer layout");
VW_STATIC_ASSERT(offsetof(VwDbsProc, memoText) == 40, "4-byte pointer layout");
VW_STATIC_ASSERT(offsetof(VwDbsProc, user1) == 2956, "4-byte pointer layout");
VW_STATIC_ASSERT(sizeof(VwDbsProc) == 2968, "the record is 2968 bytes with 4-byte pointers");
#endif

/* ---- Exported data --------------------------------------------------- */
typedef struct VwDbsIdEntry {
  uint16_t typeId;  /* 1201, 1202; 0 in unused entries */
  uint8_t typeMark; /* 122; 0 in unused entries */
  char name[41];    /* NUL-padded type name */
} VwDbsIdEntry;

typedef struct VwDbsInitData {
  char memo[12];     /*  0: "(Memo File)" */
  char ole[12];      /* 12: "(OLE Field)" */
  char binary[14];   /* 24: "(Binary Data)" */
  char trueWord[8];  /* 38: "TRUE" */
  char falseWord[8]; /* 46: "FALSE" */
  char yes[8];       /* 54: "YES" */
  char no[8];        /* 62: "NO" */
  char unknown[8];   /* 70: "UNKNOWN" */
} VwDbsInitData;

VW_STATIC_ASSERT(sizeof(VwDbsIdEntry) == 44, "type entry is 44 bytes");
VW_STATIC_ASSERT(sizeof(VwDbsInitData) == VW_INIT_DATA_SIZE, "init data is 78 bytes");
VW_STATIC_ASSERT(offsetof(VwDbsInitData, trueWord) == 38, "init data layout");
VW_STATIC_ASSERT(offsetof(VwDbsInitData, unknown) == 70, "init data layout");
VW_STATIC_ASSERT(sizeof(VwOpenInfo) >= 45 && offsetof(VwOpenInfo, typeName) == 4, "open info layout");
VW_STATIC_ASSERT(sizeof(VwColumnInfo) == 60, "column record is 60 bytes");
VW_STATIC_ASSERT(offsetof(VwColumnInfo, width) == 4 && offsetof(VwColumnInfo, name) == 8, "column layout");
VW_STATIC_ASSERT(offsetof(VwColumnInfo, nameBytes) == 48, "column layout");
VW_STATIC_ASSERT(offsetof(VwColumnInfo, displayWidth) == 56 && offsetof(VwColumnInfo, numeric) == 58, "column layout");
VW_STATIC_ASSERT(offsetof(VwBlockOpenSpec, baseName) == sizeof(void *), "open request layout");
VW_STATIC_ASSERT(sizeof(VwBlockOpenSpec) == sizeof(void *) + 256, "open request layout");

#define VW_ID_ENTRIES 10
extern VW_API const VwDbsIdEntry VwDbsId[VW_ID_ENTRIES]; /* 440 bytes; entries 0, 1 in use */
extern VW_API const VwDbsInitData VwDbsInit;             /* the eight fixed texts */
extern VW_API const int32_t NTypesPerFilter;             /* 2 */
extern VW_API const int32_t InitDataOffset;              /* 2618 */

/* ---- Entry routines, in routine-table order ----------------------------
 * Arguments taken by "the low 16 bits" have 32-bit parameters. */
typedef int32_t (*VwStreamOpenFn)(VwCharFile *reader, int32_t typeId, uint32_t unused, VwOpenInfo *info, VwDbsProc *proc);
typedef int32_t (*VwStreamSectionFn)(VwCharFile *reader, VwDbsProc *proc);
typedef int32_t (*VwStreamReadFn)(VwCharFile *reader, VwDbsProc *proc);
typedef int32_t (*VwStreamTellFn)(VwCharFile *reader, VwDbsProc *proc);
typedef int16_t (*VwStreamSeekFn)(VwCharFile *reader, VwDbsProc *proc);
typedef int32_t (*VwGetInfoFn)(void *answer, uint32_t item, VwDbsProc *proc);
typedef void *(*VwGetDataFn)(void *save, VwDbsProc *proc);
typedef void *(*VwSetDataFn)(void *save, VwDbsProc *proc);
typedef VwBlockFile (*VwLocalUpFn)(VwBlockFile file, VwCharFile **readerOut, VwDbsProc *proc);
typedef VwCharFile *(*VwLocalDownFn)(VwCharFile *reader, VwBlockFile *fileOut, VwDbsProc *proc);
typedef VwDbsProc *(*VwAllocProcFn)(void);
typedef VwDbsProc *(*VwFreeProcFn)(VwDbsProc *proc);
typedef uint32_t (*VwSetUserFn)(uint32_t user1, uint32_t user2, VwDbsProc *proc);
typedef int32_t (*VwSetSoRtnFn)(int32_t id, VwSoRoutine routine, VwDbsProc *proc);
typedef VwCharFile *(*VwStreamCloseFn)(VwCharFile *reader, VwDbsProc *proc);
typedef VwCharFile *(*VwStreamReadRecordFn)(VwCharFile *reader, uint32_t position, VwDbsProc *proc);
typedef uint32_t (*VwDoSpecialFn)(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f);

/* The routine table, filled by VwGetRtns; one slot a line, the routine's
   contract at its prototype below. */
typedef struct VwRtns {
  VwStreamOpenFn streamOpen;         /*  0: check the type id, read the header */
  VwStreamSectionFn streamSection;   /*  1: report the columns, stand on the first live record */
  VwStreamReadFn streamRead;         /*  2: stream records until a stop or the end */
  VwStreamTellFn streamTell;         /*  3: take the reader's position into the save record */
  VwStreamSeekFn streamSeek;         /*  4: move the reader to the saved position */
  VwGetInfoFn getInfo;               /*  5: answer an information item */
  VwGetDataFn getData;               /*  6: copy the save record out */
  VwSetDataFn setData;               /*  7: copy a save record in */
  VwLocalUpFn localUp;               /*  8: wrap the table file in a reader, default every callback */
  VwLocalDownFn localDown;           /*  9: free the reader, hand back the block file */
  VwAllocProcFn allocProc;           /* 10: new instance */
  VwFreeProcFn freeProc;             /* 11: free an instance */
  VwSetUserFn setUser;               /* 12: set the two user words */
  VwSetSoRtnFn setSoRtn;             /* 13: register a callback by id */
  VwStreamCloseFn streamClose;       /* 14: does nothing */
  VwSoRoutine reserved15;            /* 15: NULL */
  VwSoRoutine reserved16;            /* 16: NULL */
  VwStreamReadRecordFn streamReadRecord; /* 17: read one record by its position */
  VwDoSpecialFn doSpecial;           /* 18: does nothing; written only for a slot count of 19 or more */
} VwRtns;

VW_STATIC_ASSERT(offsetof(VwRtns, streamReadRecord) == 17 * sizeof(void *), "slot 17");
VW_STATIC_ASSERT(sizeof(VwRtns) == 19 * sizeof(void *), "19 slots");

/* ---- Rules shared by the entry routines --------------------------------
 * Pointer arguments are never NULL unless a routine says otherwise; the
 * filter asserts this in debug builds and does not check it otherwise.
 * "reader" is the one VwLocalUp stored for the instance's table file.
 * Arguments said to count by their low 16 bits are taken as such whatever
 * the upper bits hold.  The entry routines reach the host's block file only
 * through the reader, and only those said to read or move it do; only
 * VwStreamSection, VwStreamRead and VwStreamReadRecord call callbacks.
 * Every call happens before the routine returns, on the calling thread.
 *
 * What a failed host call leaves behind.  No entry routine gives up on the
 * table or reports a failed host call, VwStreamSeek alone excepted: each
 * does its whole work on what the reader yields and returns what it
 * returns after a fault-free call.  The reader absorbs each failure where
 * it happens:
 *  - a byte that cannot be read (failed read, read of 0 bytes, a count
 *    larger than asked for) reads as -1: it enters the header's numbers as
 *    -1, is the byte 255 in a descriptor or a cell, and as a deletion flag
 *    means "live".  It still counts as one byte, so in sequential reading
 *    the later bytes come one place late until the reader next seeks;
 *  - a failed seek counts its target as the position all the same, and
 *    the next read seeks there again;
 *  - a failed tell while reading costs nothing: the reader seeks instead
 *    (at the open, a failed seek or tell while learning the file's size
 *    leaves the record count as the header gives it);
 *  - a failed seek just before a read lets that read take its bytes from
 *    wherever the host's file stands.
 * So after the host answers again, the instance is usable: restoring a
 * resumption point (VwSetData, VwStreamSeek) or reading by position gives
 * what a fault-free run gives. */

/* The routine table into table, which has slotCount slots (low 16 bits):
   slots 0..17 always, slot 18 only when slotCount is 19 or more.  Returns
   table. */
VW_API VwRtns *VwGetRtns(VwRtns *table, uint32_t slotCount) VW_NOEXCEPT;

/* Opens the table on reader for the instance: typeId (low 16 bits, signed)
   must be VW_TYPE_DBASE3 or VW_TYPE_DBASE4, else -2 is returned with no
   host call and info and proc as they were.  Otherwise fills info, reads
   the header's record count, header length and record length, bounds the
   record count by the records the file holds (when the host can tell its
   size: a seek from the end and a tell), resets the stream's counters and
   leaves the reader at the header length, which it takes as streamPos.
   unused is not read.  Returns 0 whatever the host did: a host fault shows
   only in the values read (the header's bytes as 255, the record count
   unbounded by the file). */
VW_API int32_t VwStreamOpen(VwCharFile *reader, int32_t typeId, uint32_t unused, VwOpenInfo *info, VwDbsProc *proc) VW_NOEXCEPT;

/* Starts the table's one section, after an open that returned 0: calls
   SOSetSectionKind(VW_SECTION_TABLE), SOBeginColumns, SOEmitColumn for each
   shown field (up to 400, up to the descriptors' terminator), then
   SOEndColumns; fills the field table; steps over the deleted records at
   the head (each counted in recordsDone) and leaves the reader one past
   the first live record's flag, nextRecordPos.  Returns 0. */
VW_API int32_t VwStreamSection(VwCharFile *reader, VwDbsProc *proc) VW_NOEXCEPT;

/* Streams records from where the reader stands (after VwStreamSection, a
   stop, or a restored resumption point): for each live record one
   SOEmitCell per shown field, then SOEmitBreak(5, its position); deleted
   records are stepped over and counted.  Returns 0 right after a break the
   host answered with non-zero low 16 bits (the save record then names the
   next live record), or, once recordsDone reaches recordCount, calls
   SOEmitBreak(2, 0) and returns 1 (again at every further call).  The save
   record is up to date at every SOEmitBreak(5): inside the callback it
   already names the next live record and counts every record before it. */
VW_API int32_t VwStreamRead(VwCharFile *reader, VwDbsProc *proc) VW_NOEXCEPT;

/* streamPos = the reader's position; no host call.  Returns 0.  Taken
   right after VwStreamRead returned 0, with the save record, it is a
   resumption point. */
VW_API int32_t VwStreamTell(VwCharFile *reader, VwDbsProc *proc) VW_NOEXCEPT;

/* Moves the reader to streamPos (no host call when it lies in the
   reader's window).  Returns 0, or -1 when the host's seek failed: the
   reader stands there all the same and its next read seeks again. */
VW_API int16_t VwStreamSeek(VwCharFile *reader, VwDbsProc *proc) VW_NOEXCEPT;

/* Writes information item item (low 16 bits, VW_INFO_...) to answer, in
   the size its entry gives.  Returns 1, or 0 for an unknown item, with
   nothing written.  proc is not read and may be NULL.  No host call. */
VW_API int32_t VwGetInfo(void *answer, uint32_t item, VwDbsProc *proc) VW_NOEXCEPT;

/* Copy the 12-byte save record (VwDbsSave) from proc to save, or from save
   to proc.  Both return save. */
VW_API void *VwGetData(void *save, VwDbsProc *proc) VW_NOEXCEPT;
VW_API void *VwSetData(void *save, VwDbsProc *proc) VW_NOEXCEPT;

/* Wraps file in a new reader stored at *readerOut (NULL when memory runs
   out) and sets every callback slot to its default; the user words stay.
   No host call.  Returns file. */
VW_API VwBlockFile VwLocalUp(VwBlockFile file, VwCharFile **readerOut, VwDbsProc *proc) VW_NOEXCEPT;

/* Frees reader and stores its block file, untouched, at *fileOut.  No host
   call.  Returns reader's value, which must not be used. */
VW_API VwCharFile *VwLocalDown(VwCharFile *reader, VwBlockFile *fileOut, VwDbsProc *proc) VW_NOEXCEPT;

/* A new instance, not cleared, or NULL when memory runs out. */
VW_API VwDbsProc *VwAllocProc(void) VW_NOEXCEPT;

/* Frees proc; NULL is ignored.  Returns proc's value, which must not be used. */
VW_API VwDbsProc *VwFreeProc(VwDbsProc *proc) VW_NOEXCEPT;

/* Sets the two words passed last to every callback.  Returns user1. */
VW_API uint32_t VwSetUser(uint32_t user1, uint32_t user2, VwDbsProc *proc) VW_NOEXCEPT;

/* Registers routine (NULL: the default) for callback id (low 16 bits,
   signed); an id outside 1..65 is ignored.  routine may be NULL.  Returns
   id. */
VW_API int32_t VwSetSoRtn(int32_t id, VwSoRoutine routine, VwDbsProc *proc) VW_NOEXCEPT;

/* Does nothing; returns reader, which may be NULL, and so may proc. */
VW_API VwCharFile *VwStreamClose(VwCharFile *reader, VwDbsProc *proc) VW_NOEXCEPT;

/* Reads the one record whose position (one past its flag) is position,
   deleted or not, in any order and at any time after VwStreamSection:
   moves the reader there, calls SOEmitCell per shown field and then
   SOEmitBreak(5, position).  Counts the record in recordsDone and keeps the
   break's answer; nextRecordPos stays.  Returns reader. */
VW_API VwCharFile *VwStreamReadRecord(VwCharFile *reader, uint32_t position, VwDbsProc *proc) VW_NOEXCEPT;

/* Do nothing; each returns its first argument. */
VW_API uint32_t VwDoSpecial(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) VW_NOEXCEPT;
VW_API uint32_t VwGetSectionData(uint32_t a, uint32_t b) VW_NOEXCEPT;
VW_API uint32_t VwSetSectionData(uint32_t a, uint32_t b) VW_NOEXCEPT;

/* ---- Block files and companion files, for callers outside the reader ----
 * Each wrapper makes one host call (VwBlockOpen up to two) and turns its
 * result into 0 or -1; the host's failure leaves nothing else behind. */

/* One host read of size's low 16 bits into dst; *count is the bytes placed,
   stored even when the read failed (it then means nothing).  0, or -1. */
VW_API int32_t VwBlockRead(VwBlockFile file, void *dst, uint32_t size, uint16_t *count) VW_NOEXCEPT;
/* One host seek to offset from origin (low 16 bits, VW_SEEK_...).  0, or -1. */
VW_API int32_t VwBlockSeek(VwBlockFile file, uint32_t offset, uint32_t origin) VW_NOEXCEPT;
/* One host tell: the position, or 0xFFFFFFFF when the tell failed. */
VW_API uint32_t VwBlockTell(VwBlockFile file) VW_NOEXCEPT;
/* Closes file through the host; the host's result is dropped.  Returns 0. */
VW_API int32_t VwBlockClose(VwBlockFile file) VW_NOEXCEPT;
/* Opens name through file's open operation: by the name, then by its base
   name (after the last "\", "/" or ":") next to file.  The new handle, which
   the caller closes with VwBlockClose, or VW_OPEN_FAILED: for an empty name
   (no host call), for a base name of 256 characters or more (no second
   request), or when the host opened nothing.  unused is not read. */
VW_API VwBlockFile VwBlockOpen(VwBlockFile file, const char *name, uint32_t unused) VW_NOEXCEPT;
/* The same next to reader's file, wrapped in a new reader at position 0,
   which the caller ends with VwCharBlockClose; VW_CHAR_OPEN_FAILED when the
   open failed or memory ran out (the new file is then closed again).
   value's low 16 bits go to VwBlockOpen. */
VW_API VwCharFile *VwCharBlockOpen(VwCharFile *reader, const char *name, uint32_t value) VW_NOEXCEPT;
/* Frees a reader made by VwCharBlockOpen and closes its file.  Returns 0. */
VW_API int32_t VwCharBlockClose(VwCharFile *reader) VW_NOEXCEPT;
/* size zero-filled bytes, or NULL when memory runs out; unused is not read. */
VW_API void *SUAlloc(uint32_t size, uint32_t unused) VW_NOEXCEPT;

#define VW_OPEN_FAILED ((VwBlockFile)(intptr_t)-1)
#define VW_CHAR_OPEN_FAILED ((VwCharFile *)(intptr_t)-1)

#ifdef __cplusplus
}
#endif

#endif /* VS_DBS_H */
