# Run by CPack on its staging tree before the package is made: removes the working
# database that the install step copied from the empty one, so the package carries
# only trawlmeter-empty.db and never overwrites a database on upgrade.
file(GLOB_RECURSE _staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/trawlmeter.db")
foreach(_db ${_staged})
  file(REMOVE "${_db}")
endforeach()
