// Making a new, empty database file from the schema text. Only the build (the empty
// database delivered with the product) and tests use this; the service opens existing
// files and never creates one.
#pragma once

#include <string>

// Creates the file at path (which must not exist yet), runs the schema in one
// transaction and leaves the file in WAL mode. Throws EDatabaseError; a half-made file
// is removed.
void CreateDatabaseFromSchema(const std::string& path, const std::string& schemaSql);
