// Helpers shared by the description tests: captured message streams and files.
#ifndef LW_TESTS_YDRXML_TEST_UTIL_H
#define LW_TESTS_YDRXML_TEST_UTIL_H

#include <stdio.h>

#include <string>

#include "../support/ydr_capture.h"
#include "../support/ydr_files.h"

#endif
