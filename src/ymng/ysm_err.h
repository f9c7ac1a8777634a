/*
 * ysm_err: the registry's error stack.
 *
 * Every registry function (index, segments, URIs, handles) and the offset
 * containers report a failure twice: they return a small negative number of
 * their own and push one record onto an error stack, so that a caller can
 * print the chain of failures from the innermost one (oldest) outwards.
 * The messages are fixed GBK texts.  The stacks are not locked.
 */
#ifndef LW_YMNG_YSM_ERR_H
#define LW_YMNG_YSM_ERR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define YSM_ERR_MSG_SIZE 256
#define YSM_ERR_DEFAULT_RECORDS 20

typedef struct tagYSMErrRecord {
    const char* File; /* constant text naming the source unit */
    int32_t Line;
    const char* Func; /* constant text */
    int32_t Code;     /* positive step number of the failing check */
    char Message[YSM_ERR_MSG_SIZE];
} YSMErrRecord;

typedef struct tagYSMErrStack {
    int32_t Capacity;
    int32_t Count;     /* the newest record is at Count - 1 */
    int32_t Cursor;    /* position of an iteration in progress */
    int32_t FileWidth; /* longest file text since the last clear */
    int32_t FuncWidth; /* longest function text since the last clear */
    YSMErrRecord* Records;
} YSMErrStack;

/* In every call, a null stack means the process-wide default stack of 20
 * records (made on first use). */

/* pushes a record (message cut at 255 characters); returns -code, also when
 * the stack is full and nothing was recorded */
int ysm_err_push(YSMErrStack* stack, const char* file, int line, const char* func, int code,
                 const char* format, ...) __attribute__((format(gnu_printf, 6, 7)));
/* gives a caller's stack 20 records (allocated apart from it); -1 out of memory */
int ysm_err_init(YSMErrStack* stack);
/* a stack and its n records in one block, cleared; null on failure */
YSMErrStack* ysm_err_create(int n);
void ysm_err_free(YSMErrStack* stack);
void ysm_err_clear(YSMErrStack* stack);
YSMErrRecord* ysm_err_pop(YSMErrStack* stack); /* null when empty */
YSMErrRecord* ysm_err_top(YSMErrStack* stack); /* null when empty */
int ysm_err_count(YSMErrStack* stack);         /* -1 when there is no default stack */

/* newest first: first sets Cursor to Count - 1; next moves it one lower and
 * returns the record there, null once it reaches the end position (-1) */
YSMErrRecord* ysm_err_first(YSMErrStack* stack);
YSMErrRecord* ysm_err_next(YSMErrStack* stack);
int ysm_err_end(YSMErrStack* stack);
/* oldest first: rfirst sets Cursor to 0; rnext moves it one higher (at most
 * Count) and returns the record there, null at the end position (Count) */
YSMErrRecord* ysm_err_rfirst(YSMErrStack* stack);
YSMErrRecord* ysm_err_rnext(YSMErrStack* stack);
int ysm_err_rend(YSMErrStack* stack);

/* standard output, one line a record, newest first:
 * file right-aligned in FileWidth ':' line left-aligned in 4 ' ' function
 * right-aligned in FuncWidth " -> (" code ") (" message ")" */
void ysm_err_print(YSMErrStack* stack);
/* standard output, oldest first, two lines a record: "code (message)", then
 * file, line and function */
void ysm_err_rprint(YSMErrStack* stack);

#ifdef __cplusplus
}
#endif

#endif
