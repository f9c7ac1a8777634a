// The registry's error stack and its process-wide default instance.
#include "ymng/ysm_err.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

namespace {

// Keeps failure records in bounded stacks, adds them with formatted text and walks or prints them
// in either direction. Calls that reach the records first turn a null stack into the shared
// default one, which is built on first use. Push and pop move Count, while the iterators share the
// stack's single Cursor, so two walks over one stack disturb each other.
YSMErrStack g_default;
bool g_default_ok = false;

// call_once lets several threads race to the first use. A failed allocation is remembered in
// g_default_ok and not retried, so later calls with a null stack keep getting null.
YSMErrStack* stack_or_default(YSMErrStack* stack) {
    if (stack) return stack;
    static std::once_flag once;
    std::call_once(once, [] { g_default_ok = ysm_err_init(&g_default) == 0; });
    return g_default_ok ? &g_default : nullptr;
}

const char* text_or_empty(const char* s) { return s ? s : ""; }

YSMErrRecord* at_cursor(YSMErrStack* s) {
    if (s->Cursor < 0 || s->Cursor >= s->Count) return nullptr;
    return &s->Records[s->Cursor];
}

}  // namespace

extern "C" {

int ysm_err_push(YSMErrStack* stack, const char* file, int line, const char* func, int code,
                 const char* format, ...) {
    YSMErrStack* s = stack_or_default(stack);
    // Dropping the new record when the stack is full keeps the oldest ones, which name the
    // innermost failure.
    if (!s || !s->Records || s->Count < 0 || s->Count >= s->Capacity) return -code;
    YSMErrRecord* r = &s->Records[s->Count];
    // Only the pointers are stored, so both texts must outlive the record.
    r->File = text_or_empty(file);
    r->Func = text_or_empty(func);
    r->Line = line;
    r->Code = code;
    r->Message[0] = '\0';
    if (format && *format) {
        va_list ap;
        va_start(ap, format);
        vsnprintf(r->Message, sizeof r->Message, format, ap);
        va_end(ap);
    }
    int fw = (int)strlen(r->File), gw = (int)strlen(r->Func);
    // The widths only grow until a clear; popping the longest record does not shrink the printed
    // columns.
    if (fw > s->FileWidth) s->FileWidth = fw;
    if (gw > s->FuncWidth) s->FuncWidth = gw;
    ++s->Count;
    return -code;
}

int ysm_err_init(YSMErrStack* stack) {
    if (!stack) return -1;
    YSMErrRecord* records = (YSMErrRecord*)calloc(YSM_ERR_DEFAULT_RECORDS, sizeof(YSMErrRecord));
    if (!records) return -1;
    memset(stack, 0, sizeof *stack);
    stack->Capacity = YSM_ERR_DEFAULT_RECORDS;
    stack->Records = records;
    return 0;
}

YSMErrStack* ysm_err_create(int n) {
    // The bound keeps the sum of header and records from wrapping size_t. With n = 0 the stack
    // exists but records nothing.
    if (n < 0 || (size_t)n > (SIZE_MAX - sizeof(YSMErrStack)) / sizeof(YSMErrRecord)) return nullptr;
    YSMErrStack* s = (YSMErrStack*)calloc(1, sizeof(YSMErrStack) + (size_t)n * sizeof(YSMErrRecord));
    if (!s) return nullptr;
    s->Capacity = n;
    s->Records = (YSMErrRecord*)(s + 1);
    return s;
}

// Releases header and records together, as ysm_err_create put them in one block. Records from
// ysm_err_init are a separate allocation and are not covered.
void ysm_err_free(YSMErrStack* stack) { free(stack); }

void ysm_err_clear(YSMErrStack* stack) {
    YSMErrStack* s = stack_or_default(stack);
    if (!s) return;
    s->Count = s->Cursor = s->FileWidth = s->FuncWidth = 0;
}

YSMErrRecord* ysm_err_pop(YSMErrStack* stack) {
    YSMErrStack* s = stack_or_default(stack);
    if (!s || s->Count <= 0) return nullptr;
    // The record stays in its slot, so the pointer is good only until a later push reuses that
    // slot.
    return &s->Records[--s->Count];
}

YSMErrRecord* ysm_err_top(YSMErrStack* stack) {
    YSMErrStack* s = stack_or_default(stack);
    if (!s || s->Count <= 0) return nullptr;
    return &s->Records[s->Count - 1];
}

int ysm_err_count(YSMErrStack* stack) {
    YSMErrStack* s = stack_or_default(stack);
    return s ? s->Count : -1;
}

YSMErrRecord* ysm_err_first(YSMErrStack* stack) {
    YSMErrStack* s = stack_or_default(stack);
    if (!s) return nullptr;
    // With 3 records the walk visits 2, 1, 0; an empty stack gives -1 and so null at once.
    s->Cursor = s->Count - 1;
    return at_cursor(s);
}

YSMErrRecord* ysm_err_next(YSMErrStack* stack) {
    YSMErrStack* s = stack_or_default(stack);
    if (!s) return nullptr;
    if (s->Cursor >= 0) --s->Cursor;
    return at_cursor(s);
}

int ysm_err_end(YSMErrStack* stack) {
    (void)stack;
    return -1;
}

YSMErrRecord* ysm_err_rfirst(YSMErrStack* stack) {
    YSMErrStack* s = stack_or_default(stack);
    if (!s) return nullptr;
    s->Cursor = 0;
    return at_cursor(s);
}

YSMErrRecord* ysm_err_rnext(YSMErrStack* stack) {
    YSMErrStack* s = stack_or_default(stack);
    if (!s) return nullptr;
    if (s->Cursor < s->Count) ++s->Cursor;
    return at_cursor(s);
}

int ysm_err_rend(YSMErrStack* stack) {
    YSMErrStack* s = stack_or_default(stack);
    return s ? s->Count : 0;
}

void ysm_err_print(YSMErrStack* stack) {
    YSMErrStack* s = stack_or_default(stack);
    if (!s) return;
    // The loop below moves the shared Cursor; restoring it lets a caller print in the middle of
    // its own walk.
    int saved = s->Cursor;
    for (YSMErrRecord* r = ysm_err_first(s); r; r = ysm_err_next(s))
        printf("%*s:%-4d %*s -> (%d) (%s)\n", s->FileWidth, r->File, r->Line, s->FuncWidth, r->Func,
               r->Code, r->Message);
    fflush(stdout);
    s->Cursor = saved;
}

void ysm_err_rprint(YSMErrStack* stack) {
    YSMErrStack* s = stack_or_default(stack);
    if (!s) return;
    int saved = s->Cursor;
    for (YSMErrRecord* r = ysm_err_rfirst(s); r; r = ysm_err_rnext(s))
        printf("%d (%s)\n%*s:%-4d %*s\n", r->Code, r->Message, s->FileWidth, r->File, r->Line,
               s->FuncWidth, r->Func);
    fflush(stdout);
    s->Cursor = saved;
}

}  // extern "C"
