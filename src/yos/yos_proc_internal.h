/* Internals of the OS layer's process services shared by its sources (and its tests). */
#ifndef LW_YOS_PROC_INTERNAL_H
#define LW_YOS_PROC_INTERNAL_H

#ifdef __cplusplus
extern "C" {
#endif

void yos_signal_bridge_install(void);
void yos_signal_bridge_remove(void);

/* looks the optional system entry points up again; with hide_kernel32 the
 * kernel32 ones count as missing, so that the ntdll ones are used */
int yos_load_entry_points(int hide_kernel32);

#ifdef __cplusplus
}
#endif

#endif
