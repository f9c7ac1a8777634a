/* System, socket and COM error codes mapped onto the layer's error numbers. */
#include <errno.h>

#include "yos/yos.h"

/* Translates three families of error codes into one set of numbers by linear search through tables
   of these rows. Each mapper stores its result in errno and also returns it, so a call overwrites
   errno even when no row matches and the result is 0. The COM mapper falls back on the system one. */
typedef struct {
    unsigned long code;
    int number;
} ErrRow;

/* Rows are grouped by result: codes 2, 3, 123 and 161 all give 2. The first match wins, so a code
   should appear once. */
static const ErrRow kSystemErrors[] = {
    {1, 56},
    {2, 2}, {3, 2}, {123, 2}, {161, 2},
    {4, 24}, {18, 24},
    {5, 13}, {32, 13}, {33, 13},
    {6, 9},
    {8, 12}, {14, 12}, {111, 12},
    {13, 22}, {53, 22}, {67, 22}, {87, 22}, {131, 22}, {206, 22}, {208, 22},
    {209, 22}, {210, 22}, {230, 22}, {1008, 22}, {2202, 22},
    {15, 19}, {20, 19}, {1200, 19},
    {17, 18},
    {19, 30},
    {21, 123},
    {23, 5}, {110, 5}, {156, 5}, {205, 5}, {1117, 5},
    {36, 39},
    {38, 61},
    {39, 28}, {112, 28}, {1100, 28}, {1104, 28}, {1129, 28},
    {50, 40}, {120, 40},
    {51, 64},
    {52, 76},
    {80, 17}, {183, 17}, {1073, 17},
    {82, 1}, {288, 1},
    {89, 11}, {164, 11}, {234, 11}, {2401, 11}, {2402, 11}, {2404, 11},
    {104, 4},
    {109, 32}, {232, 32},
    {113, 23},
    {128, 10},
    {129, 16}, {162, 16}, {170, 16}, {231, 16}, {535, 16},
    {145, 41},
    {233, 70}, {536, 70},
    {267, 20},
    {487, 14}, {998, 14}, {1067, 14},
    {1006, 6},
    {1060, 3},
    {1102, 29}, {1103, 29},
    {1131, 36},
    {2250, 67},
};

static int set_errno(int number) {
    errno = number;
    return number;
}

int yos_map_system_error(unsigned long system_error) {
    for (size_t i = 0; i < sizeof kSystemErrors / sizeof kSystemErrors[0]; i++)
        if (kSystemErrors[i].code == system_error)
            return set_errno(kSystemErrors[i].number);
    return set_errno(0);
}

static const ErrRow kSocketErrors[] = {
    {10004, 4}, {10014, 14}, {10022, 22}, {10035, 11}, {10067, 11},
    {10036, 115}, {10037, 114}, {10062, 40}, {10063, 38}, {10064, 112},
    {10065, 113}, {10066, 41}, {10068, 87}, {10069, 122}, {10070, 116},
    {10071, 66}, {11004, 61},
};

int yos_map_socket_error(int socket_error) {
    /* This run maps by offset: 10038 gives 88 and 10061 gives 88 + 23 = 111. It is tested first,
       so a table row for a code in this range would have no effect. */
    if (socket_error >= 10038 && socket_error <= 10061)
        return set_errno(88 + (socket_error - 10038));
    for (size_t i = 0; i < sizeof kSocketErrors / sizeof kSocketErrors[0]; i++)
        if (kSocketErrors[i].code == (unsigned long)socket_error)
            return set_errno(kSocketErrors[i].number);
    return set_errno(0);
}

static const ErrRow kComErrors[] = {
    {0x00000000ul, 0}, {0x00000001ul, 40},
    {0x80070005ul, 13}, {0x80070006ul, 9}, {0x8007000Eul, 12}, {0x80070057ul, 22},
    {0x8000000Aul, 16}, {0x80004001ul, 40}, {0x80004002ul, 22}, {0x80004003ul, 14},
    {0x80004004ul, 14}, {0x80004005ul, 40}, {0x8000FFFFul, 40},
};

int yos_map_com_error(long hresult) {
    /* Where long is wider than 32 bits, a negative hresult is sign-extended and would match no row
       without the mask. */
    unsigned long code = (unsigned long)hresult & 0xFFFFFFFFul;
    for (size_t i = 0; i < sizeof kComErrors / sizeof kComErrors[0]; i++)
        if (kComErrors[i].code == code)
            return set_errno(kComErrors[i].number);
    /* The low 16 bits are tried as a system code: 0x80070020 leaves 32, which gives 13. The table
       must come first, as 0x00000001 is 40 there but 56 as a system code. */
    return yos_map_system_error(code & 0xFFFFul);
}
