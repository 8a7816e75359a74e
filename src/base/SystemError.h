#pragma once

#include <string>

// The system's text for one of its error codes, followed by the code: "Connection refused
// (error 111)". The codes are errno's on Linux, GetLastError()'s and WSAGetLastError()'s on
// Windows (in the system's language there, as UTF-8). Thread-safe.
std::string SystemErrorText(int code);
