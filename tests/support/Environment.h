#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

// Sets or removes an environment variable of the test process, whatever the C library calls
// it; a change of TZ takes effect at once.
inline void SetTestEnvironment(const std::string& name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name.c_str(), value.c_str());
    _tzset();
#else
    setenv(name.c_str(), value.c_str(), 1);
    tzset();
#endif
}

inline void UnsetTestEnvironment(const std::string& name) {
#ifdef _WIN32
    _putenv_s(name.c_str(), "");
    _tzset();
#else
    unsetenv(name.c_str());
    tzset();
#endif
}
