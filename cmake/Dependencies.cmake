# SQLCipher and SQLiteCpp from the system.
#
# SQLiteCpp's own CMake package links plain sqlite3; with both in one process the key pragma
# is silently ignored and "encrypted" files are written in the clear. So the static SQLiteCpp
# archive is imported by hand and resolved against SQLCipher only.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SQLCIPHER REQUIRED IMPORTED_TARGET sqlcipher)

find_path(SQLITECPP_INCLUDE_DIR SQLiteCpp/SQLiteCpp.h REQUIRED)
find_library(SQLITECPP_LIBRARY NAMES libSQLiteCpp.a SQLiteCpp REQUIRED)

add_library(SQLiteCppCipher INTERFACE)
target_include_directories(SQLiteCppCipher SYSTEM INTERFACE ${SQLITECPP_INCLUDE_DIR} ${SQLCIPHER_INCLUDE_DIRS})
target_compile_definitions(SQLiteCppCipher INTERFACE SQLITE_HAS_CODEC)
target_link_libraries(SQLiteCppCipher INTERFACE ${SQLITECPP_LIBRARY} PkgConfig::SQLCIPHER Threads::Threads ${CMAKE_DL_LIBS})
