// What the host tests need from the server's side of the protocol, behind a face of
// standard types only: the test program itself compiles against the DLL's public
// header alone, as a host does.
#pragma once

#include <string>

namespace hostbytes {

// A packed ZEV query reply: result 0 asks for `items` mobile-token factors (signature
// "QSIG-1", common item 4); 1 says none is needed.
std::string ZevQueryReply(int result, int items);
// A packed ZEV verification reply: result 0 accepted; else refused with `text`.
std::string ZevVerifyReply(int result, const std::string& text);
// The data representation's text for an error code.
std::string YdrErrorText(unsigned code);

}  // namespace hostbytes
