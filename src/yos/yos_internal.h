/* Internals of the OS layer shared by its sources (and its tests). */
#ifndef LW_YOS_INTERNAL_H
#define LW_YOS_INTERNAL_H

#include <stdint.h>

#include "yos/yos.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 100-ns units since 1601-01-01 UTC into a time of day since 1970 */
void yos_filetime_to_timeval(uint64_t units, YOSTIMEVAL* tv);

/* weekday (0 Sunday) of 1 January of year (years since 1900) */
int yos_jan1_weekday(int year);

#ifdef __cplusplus
}
#endif

#endif
