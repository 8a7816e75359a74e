#pragma once

#include <cstdint>
#include <string>

// The system's accounts, as the system names them: never what the environment says, which
// any process may set.

// The account this process runs under; "uid N" (Linux) or "?" (Windows) when the system
// gives it no name.
std::string CurrentAccountName();

#ifndef _WIN32
// The user name of uid; empty when the system has no entry for it. False with why in error
// when the lookup itself failed.
bool AccountNameOf(uint32_t uid, std::string& name, std::string& error);
#endif
