#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

// Runs sql on the SQLite file at path, as a person with the file (or a forger) would, outside
// the store's own code; a failure fails the test with SQLite's message.
inline void ExecuteSql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    const std::string message = error != nullptr ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(result, SQLITE_OK) << message << " in " << sql;
}
