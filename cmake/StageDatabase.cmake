# Build step: puts the empty database at TO when there is no database there yet, and
# otherwise leaves the file (and the measurements in it) alone.
# Usage: cmake -DFROM=<empty.db> -DTO=<trawlmeter.db> -P StageDatabase.cmake
if(EXISTS "${TO}")
  return()
endif()
# A log left beside a removed database belongs to that database, not to the new one.
file(REMOVE "${TO}-wal" "${TO}-shm")
file(COPY_FILE "${FROM}" "${TO}.new")
file(RENAME "${TO}.new" "${TO}")
message(STATUS "Staged the empty database ${TO}")
