// A stand-in for the built-in "ywzapi" metalib, written from the protocol's
// tables with the ydr tests' image writer and linked in place of the
// embedded image, so that the client-API tests do not depend on how that
// image is built.  Holds the head, the extensions the client uses, the
// records inside the encrypted fields and a game message "GameMsg"
// {int32 Id; int16 Len; int8 Text[64] by Len} (and "BigMsg", 3000 bytes).
#pragma once

struct YDRMeta;

namespace lwtest {
void install_ywzapi_standin();
YDRMeta* ywzapi_meta(const char* name);
}  // namespace lwtest
