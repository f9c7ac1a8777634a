// System, socket and COM errors mapped onto the layer's error numbers.
#include <gtest/gtest.h>

#include <cerrno>

#include "yos/yos.h"

namespace {

// `number` is expected twice: as the return value of the map function and as the value it leaves
// in errno.
struct Row {
    unsigned long code;
    int number;
};

template <typename F>
void CheckRows(const char* what, F map, std::initializer_list<Row> rows) {
    for (const Row& r : rows) {
        // No row expects -7, so a map function that forgot to set errno would be noticed, also in
        // the rows that expect 0.
        errno = -7;
        EXPECT_EQ(r.number, map(r.code)) << what << " " << std::hex << r.code;
        EXPECT_EQ(r.number, errno) << what << " " << std::hex << r.code;
    }
}

// Codes without an entry, such as 7 and 999999, map to 0 just as success does.
TEST(ErrorMaps, SystemErrors) {
    CheckRows("system", [](unsigned long c) { return yos_map_system_error(c); },
              {{1, 56},   {2, 2},     {3, 2},    {161, 2},    {4, 24},    {5, 13},   {32, 13},
               {6, 9},    {8, 12},    {111, 12}, {87, 22},    {2202, 22}, {20, 19},  {17, 18},
               {19, 30},  {21, 123},  {1117, 5}, {36, 39},    {38, 61},   {112, 28}, {1129, 28},
               {120, 40}, {51, 64},   {52, 76},  {183, 17},   {1073, 17}, {82, 1},   {288, 1},
               {2404, 11}, {104, 4},  {109, 32}, {113, 23},   {128, 10},  {535, 16}, {145, 41},
               {536, 70}, {267, 20},  {998, 14}, {1006, 6},   {1060, 3},  {1103, 29}, {1131, 36},
               {2250, 67}, {0, 0},    {7, 0},    {999999, 0}});
}

TEST(ErrorMaps, SocketErrors) {
    // Macros from the Windows errno.h cannot replace these literals: it defines EADDRINUSE as 100,
    // while 10048 is expected to give 98.
    CheckRows("socket", [](unsigned long c) { return yos_map_socket_error((int)c); },
              {{10004, 4},   {10014, 14},  {10022, 22},  {10035, 11},  {10067, 11},  {10036, 115},
               {10037, 114}, {10038, 88},  {10039, 89},  {10048, 98},  {10054, 104}, {10060, 110},
               {10061, 111}, {10062, 40},  {10063, 38},  {10064, 112}, {10065, 113}, {10066, 41},
               {10068, 87},  {10069, 122}, {10070, 116}, {10071, 66},  {11004, 61},  {10072, 0},
               {10000, 0},   {0, 0}});
}

TEST(ErrorMaps, ComResults) {
    // long has 32 bits on Windows, so a code such as 0x80070005 turns negative in the cast but
    // keeps its bits. Listed results win over the fallback: 1 gives 40 here, though the system map
    // turns 1 into 56. By the fallback 0x800700B7 becomes 0xB7 = 183, which the system map turns
    // into 17.
    CheckRows("com", [](unsigned long c) { return yos_map_com_error((long)c); },
              {{0x00000000, 0},  {0x00000001, 40}, {0x80070005, 13}, {0x80070006, 9},
               {0x8007000E, 12}, {0x80070057, 22}, {0x8000000A, 16}, {0x80004001, 40},
               {0x80004002, 22}, {0x80004003, 14}, {0x80004004, 14}, {0x80004005, 40},
               {0x8000FFFF, 40},
               // anything else: the system map of the low 16 bits
               {0x80070002, 2},  {0x800700B7, 17}, {0x12345678, 0}});
}

}  // namespace
